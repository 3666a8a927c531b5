// Where recorded sound comes from: 16 kHz mono 16-bit blocks, read one at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace sidecar {

constexpr std::uint32_t kRecordRate = 16000;

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Fills `block` entirely, waiting for the sound to arrive; an error ends the recording.
  virtual std::expected<void, std::string> read(std::span<std::int16_t> block) = 0;
};

// Opens a source; the error text says why no input could be had.
using AudioSourceFactory = std::function<std::expected<std::unique_ptr<AudioSource>, std::string>()>;

// The sound server's default input, through PulseAudio's simple API.
std::expected<std::unique_ptr<AudioSource>, std::string> open_pulse_source();

}  // namespace sidecar
