// Lengths of audio in seconds, from a count of ticks (samples, or a container's time stamps) and
// the length of one tick.
#pragma once

#include <cstdint>
#include <optional>

namespace quillbay::sidecar_service {

// The length of `count` ticks of `num`/`den` seconds each (`count` samples at `rate` Hz:
// count, 1, rate), or nothing when the tick is not a positive length or the count is negative.
// It is one division of the exact total count × num by den, so the result is the double nearest
// to the true length and its shortest text is the length's own decimals: 195200 samples at 16 kHz
// give 12.2, where count × (1.0 / rate) gives 12.200000000000001.
std::optional<double> seconds_of(std::int64_t count, std::int64_t num, std::int64_t den);

}  // namespace quillbay::sidecar_service
