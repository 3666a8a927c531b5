#include <pulse/error.h>
#include <pulse/simple.h>

#include "base/result.hpp"
#include "sidecar_service/audio_source.hpp"

namespace quillbay::sidecar_service {
namespace {

// Blocks of 100 ms: the server hands data over at that grain, so a stop loses at most that much.
constexpr std::uint32_t kFragmentBytes = kRecordRate / 10 * 2;

class PulseSource final : public AudioSource {
 public:
  explicit PulseSource(pa_simple* stream) : stream_(stream) {}
  ~PulseSource() override { pa_simple_free(stream_); }
  PulseSource(const PulseSource&) = delete;
  PulseSource& operator=(const PulseSource&) = delete;

  Result<void> read(std::span<std::int16_t> block) override {
    int error = 0;
    if (pa_simple_read(stream_, block.data(), block.size_bytes(), &error) < 0) {
      return std::unexpected(std::string("Sound input failed: ") + pa_strerror(error));
    }
    return {};
  }

 private:
  pa_simple* stream_;
};

}  // namespace

Result<std::unique_ptr<AudioSource>> open_pulse_source() {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = kRecordRate;
  spec.channels = 1;
  // Without a fragment size the server may hold back seconds of sound, which a stop would lose.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = kFragmentBytes;
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "Quillbay", PA_STREAM_RECORD, nullptr, "Session recording",
                                    &spec, nullptr, &attr, &error);
  if (stream == nullptr) {
    return std::unexpected(std::string("No input device available: ") + pa_strerror(error));
  }
  return std::make_unique<PulseSource>(stream);
}

}  // namespace quillbay::sidecar_service
