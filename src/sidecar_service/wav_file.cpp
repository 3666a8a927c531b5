/*
 * Writes 16-bit PCM WAV files that stay valid while they grow. create writes a header that claims
 * no data. Each append writes the samples at the end, then rewrites the two size fields at offsets
 * 4 and 40 with the new total. data_bytes_ is the one count of sample bytes written, from which
 * frames() and both size fields are derived.
 */
#include "sidecar_service/wav_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <limits>
#include <utility>

#include "base/os_error.hpp"
#include "files/files.hpp"

namespace quillbay::sidecar_service {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  // Least significant byte first, as RIFF requires: 0x0000002C becomes 2C 00 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + base::os_error_text(errno);
}

// RIFF sizes are 32-bit; the RIFF size field counts the 36 header bytes after it as well.
constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max() - 36;

}  // namespace

std::string wav_header(std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t data_bytes) {
  // Two bytes per sample in each channel: 2 for mono, 4 for stereo.
  const std::uint16_t block_align = static_cast<std::uint16_t>(channels * 2);
  std::string h;
  h.reserve(WavWriter::kHeaderSize);
  h += "RIFF";
  // 36 covers the rest of the header after this field: 4 bytes for "WAVE", 24 for the fmt chunk,
  // and 8 for the data chunk's tag and size, so the whole file is 8 + 36 + data_bytes long.
  put_u32(h, 36 + data_bytes);
  h += "WAVE";
  h += "fmt ";
  put_u32(h, 16);
  put_u16(h, 1);  // PCM
  put_u16(h, channels);
  put_u32(h, sample_rate);
  // Bytes per second: 16000 Hz mono gives 32000.
  put_u32(h, sample_rate * block_align);
  put_u16(h, block_align);
  put_u16(h, 16);
  h += "data";
  put_u32(h, data_bytes);
  return h;
}

WavWriter::WavWriter(files::Fd fd, std::uint32_t sample_rate, std::uint16_t channels)
    : fd_(std::move(fd)),
      sample_rate_(sample_rate),
      block_align_(static_cast<std::uint16_t>(channels * 2)) {}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                    std::uint16_t channels) {
  // O_TRUNC drops an earlier file of the same name; 0644 is the mode before the umask applies.
  files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(errno_text(("Cannot create " + path.string()).c_str()));
  std::string header = wav_header(sample_rate, channels, 0);
  if (!files::write_all(fd.get(), header))
    return std::unexpected(errno_text(("Cannot write " + path.string()).c_str()));
  return WavWriter(std::move(fd), sample_rate, channels);
}

Result<void> WavWriter::append(std::span<const std::int16_t> samples) {
  if (!fd_) return std::unexpected(std::string("Recording file is closed"));
  const std::size_t bytes = samples.size_bytes();
  // Checked before writing, so a refused block changes neither the file nor the count; with at
  // most 4294967259 data bytes, both header sizes still fit 32 bits.
  if (data_bytes_ + bytes > kMaxDataBytes) {
    return std::unexpected(std::string("Recording has reached the largest size a WAV file can hold"));
  }
  // Samples are stored little-endian, which is the machine's own order on every supported target.
  static_assert(std::endian::native == std::endian::little);
  const std::string_view sample_bytes(reinterpret_cast<const char*>(samples.data()), bytes);
  if (!files::write_all(fd_.get(), sample_bytes)) {
    return std::unexpected(errno_text("Cannot write recording"));
  }
  // Counted only once the whole block is written.
  data_bytes_ += bytes;
  // Data first, header second: the header never claims more bytes than the file holds.
  std::string sizes;
  put_u32(sizes, static_cast<std::uint32_t>(36 + data_bytes_));
  std::string data_size;
  put_u32(data_size, static_cast<std::uint32_t>(data_bytes_));
  // Offset 4 holds the RIFF size and offset 40 the data chunk's size, as wav_header lays them out.
  if (!files::write_all_at(fd_.get(), std::string_view(sizes.data(), 4), 4) ||
      !files::write_all_at(fd_.get(), std::string_view(data_size.data(), 4), 40)) {
    return std::unexpected(errno_text("Cannot update recording header"));
  }
  return {};
}

void WavWriter::close() { fd_.close(); }

}  // namespace quillbay::sidecar_service
