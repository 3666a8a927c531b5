#include "sidecar_service/media_time.hpp"

namespace quillbay::sidecar_service {

std::optional<double> seconds_of(std::int64_t count, std::int64_t num, std::int64_t den) {
  if (count < 0 || num <= 0 || den <= 0) return std::nullopt;
  // Whole numbers up to 2^53 are exact as doubles, so the one rounding is the division's own.
  // A larger total (never real audio: 2^53 samples at 48 kHz last almost six thousand years) is
  // rounded once more on the way.
  std::int64_t total = 0;
  if (__builtin_mul_overflow(count, num, &total)) {
    return static_cast<double>(static_cast<long double>(count) * num / den);
  }
  return static_cast<double>(total) / static_cast<double>(den);
}

}  // namespace quillbay::sidecar_service
