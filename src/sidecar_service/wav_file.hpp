// A 16-bit PCM WAV file written as it is recorded. The header's two size fields are rewritten
// after every block of samples, so the file is a complete, playable WAV at every moment: a crash
// or a killed process leaves everything recorded up to the last block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.hpp"
#include "files/files.hpp"

namespace quillbay::sidecar_service {

class WavWriter {
 public:
  static constexpr std::size_t kHeaderSize = 44;

  // Creates or truncates `path` and writes the header of an empty recording. A symbolic link
  // at `path` is refused rather than followed.
  static Result<WavWriter> create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                  std::uint16_t channels);

  // Moves, never copies (it owns its descriptor).

  // Appends interleaved samples and then updates the header to cover them.
  Result<void> append(std::span<const std::int16_t> samples);

  // Closes the file; the header already describes everything appended.
  void close();

  std::uint64_t frames() const { return data_bytes_ / block_align_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  WavWriter(files::Fd fd, std::uint32_t sample_rate, std::uint16_t channels);

  files::Fd fd_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t block_align_ = 2;
  std::uint64_t data_bytes_ = 0;
};

// The 44-byte header of a PCM WAV file with `data_bytes` bytes of 16-bit samples.
std::string wav_header(std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t data_bytes);

}  // namespace quillbay::sidecar_service
