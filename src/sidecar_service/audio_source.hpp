// Where recorded sound comes from: 16 kHz mono 16-bit blocks, read one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"

namespace quillbay::sidecar_service {

constexpr std::uint32_t kRecordRate = 16000;

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Fills `block` entirely, waiting for the sound to arrive; an error ends the recording.
  virtual Result<void> read(std::span<std::int16_t> block) = 0;
};

// Opens a source; the error text says why no input could be had.
using AudioSourceFactory = std::function<Result<std::unique_ptr<AudioSource>>()>;

// The sound server's default input, through PulseAudio's simple API.
Result<std::unique_ptr<AudioSource>> open_pulse_source();

}  // namespace quillbay::sidecar_service
