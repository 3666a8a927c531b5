// Reading audio files with FFmpeg: their length, and their sound as 16 kHz mono 16-bit samples.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "sidecar_service/api_error.hpp"

namespace quillbay::sidecar_service {

// Length of the file's audio in seconds. Taken from the container where it states it; where it
// does not (a WebM written as a stream, an MP3 without a length header) the packets are scanned.
Result<double, ApiError> audio_duration(const std::string& path);

// Decodes the file's audio stream, mixes it down to mono and resamples it to 16 kHz, handing the
// samples to `sink` block by block. Damaged packets are skipped. Result: the number of samples.
Result<std::uint64_t, ApiError> decode_mono16k(
    const std::string& path, const std::function<void(std::span<const std::int16_t>)>& sink);

// Silences FFmpeg's own log output (the service reports its own errors): at once if FFmpeg is
// loaded, otherwise as soon as it is (see ffmpeg_library.hpp).
void quiet_ffmpeg_log();

}  // namespace quillbay::sidecar_service
