/*
 * Turns a path named in a request into its audio kind, or into an ApiError that carries an HTTP
 * status. check_audio_file runs the text check, then the extension check, then a stat. So an empty
 * name gives 400, a wrong extension gives 415 before the file system is touched, a missing file
 * gives 404, any other stat failure gives 403, and a file that is not a regular file gives 400.
 * check_folder takes the same steps without the extension check.
 */
#include "sidecar_service/path_checks.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace quillbay::sidecar_service {
namespace {

// Only the bytes A to Z are folded; bytes above 127 are left as they are, so UTF-8 names pass
// through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<void, ApiError> check_text(const std::string& path, std::string_view key) {
  if (path.empty()) return std::unexpected(ApiError{400, std::string(key) + " is required"});
  // A NUL would end early the C string that stat() receives, so the file checked would not be the
  // one named.
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(
        ApiError{400, "Invalid path: " + std::string(key) + " holds a NUL character"});
  }
  return {};
}

// stat() follows symbolic links: a link is judged by what it points to.
Result<struct stat, ApiError> stat_path(const std::string& path, std::string_view what) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOENT and ENOTDIR both mean nothing exists along the path (a part of it that is not a
    // folder counts), so both give 404.
    if (errno == ENOENT || errno == ENOTDIR) {
      return std::unexpected(ApiError{404, std::string(what) + " not found: " + path});
    }
    return std::unexpected(ApiError{403, "Cannot access " + path + ": " + base::os_error_text(errno)});
  }
  return st;
}

}  // namespace

Result<AudioKind, ApiError> audio_kind_of(std::string_view path) {
  // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is the name;
  // a dot in a folder name such as "a.b/file" is never taken for an extension.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  std::size_t dot = name.find_last_of('.');
  // The extension keeps its dot: "Talk.WAV" gives ".wav", a name without a dot gives an empty
  // extension, and a bare ".wav" is accepted.
  std::string ext = dot == std::string_view::npos ? std::string() : lower_ascii(name.substr(dot));
  if (ext == ".wav") return AudioKind::wav;
  if (ext == ".mp3") return AudioKind::mp3;
  if (ext == ".webm") return AudioKind::webm;
  return std::unexpected(ApiError{
      415, "Unsupported file type: only .wav, .mp3 and .webm files are accepted: " + std::string(path)});
}

std::string_view content_type_of(AudioKind kind) {
  switch (kind) {
    case AudioKind::wav: return "audio/wav";
    case AudioKind::mp3: return "audio/mpeg";
    case AudioKind::webm: return "audio/webm";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return "application/octet-stream";
}

Result<AudioKind, ApiError> check_audio_file(const std::string& path, std::string_view key) {
  if (auto ok = check_text(path, key); !ok) return std::unexpected(ok.error());
  auto kind = audio_kind_of(path);
  // The extension is judged before stat, so an unsupported name is refused with 415 whether or not
  // the file exists.
  if (!kind) return kind;
  auto st = stat_path(path, "File");
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode)) return std::unexpected(ApiError{400, "Not a regular file: " + path});
  return kind;
}

Result<void, ApiError> check_folder(const std::string& path, std::string_view key) {
  if (auto ok = check_text(path, key); !ok) return ok;
  auto st = stat_path(path, "Folder");
  if (!st) return std::unexpected(st.error());
  if (!S_ISDIR(st->st_mode)) return std::unexpected(ApiError{400, "Not a folder: " + path});
  return {};
}

}  // namespace quillbay::sidecar_service
