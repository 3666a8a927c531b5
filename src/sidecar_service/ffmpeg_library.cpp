/*
 * Loads FFmpeg's four libraries with dlopen on first use and fills one shared FfmpegLibrary table
 * with their functions through dlsym. ffmpeg_library and quiet_ffmpeg_log share load_mutex, the
 * table, is_loaded and quiet_log, so the two may be called in either order: whichever runs second
 * applies the quiet log level. A load that fails leaves is_loaded false, and the next call tries
 * the whole load again.
 */
#include "sidecar_service/ffmpeg_library.hpp"

#include <dlfcn.h>

#include <mutex>

#include "sidecar_service/audio_decoder.hpp"

namespace quillbay::sidecar_service {
namespace {

// Builds a soname at compile time from a stem and a header's major version macro, e.g.
// "libavcodec" with major 59 gives "libavcodec.so.59"; AV_STRINGIFY turns the number into a
// literal that adjacent-literal concatenation joins to the stem.
#define SIDECAR_SONAME(stem, major) stem ".so." AV_STRINGIFY(major)

// In dependency order, so that each library finds the ones it needs already loaded.
constexpr const char* kAvutil = SIDECAR_SONAME("libavutil", LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kSwresample = SIDECAR_SONAME("libswresample", LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char* kAvcodec = SIDECAR_SONAME("libavcodec", LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = SIDECAR_SONAME("libavformat", LIBAVFORMAT_VERSION_MAJOR);

// Guards the three values below; both public functions hold it for their whole body, so a load and
// a change of log level never interleave.
std::mutex load_mutex;
// The table whose address callers keep; it is written only under the mutex and only after every
// function was found.
FfmpegLibrary loaded;
bool is_loaded = false;
// Remembers a quiet request made before the load, for the load to apply.
bool quiet_log = false;

// dlerror reports the last failing dl call, so this must run straight after that call; a null
// reason becomes "unknown error".
std::string dl_error(const char* what) {
  const char* why = ::dlerror();
  return std::string(what) + ": " + (why != nullptr ? why : "unknown error");
}

// Opens one library; a library opened here is never closed, whether or not the whole load works.
Result<void*> open_library(const char* soname) {
  // RTLD_NOW resolves every symbol at once, so a missing dependency fails here rather than at a
  // later call; RTLD_LOCAL keeps the symbols out of the global namespace, so they are reached only
  // through dlsym on these handles.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(dl_error(soname));
  return handle;
}

template <typename Fn>
bool bind(void* handle, const char* name, Fn& into, std::string& error) {
  // Once one lookup has failed, every later bind does nothing, so `error` keeps the first missing
  // name.
  if (!error.empty()) return false;
  ::dlerror();
  // dlerror was cleared just before, so a null here is reported with the reason of this lookup
  // alone.
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    error = dl_error(name);
    return false;
  }
  // Fn is the member's pointer type, taken from the header's declaration, so the cast yields
  // exactly the declared signature.
  into = reinterpret_cast<Fn>(symbol);
  return true;
}

// Opens the libraries in the order of the constants and stops at the first that will not open,
// then binds every function into `lib`, a local of the caller, so a failed bind leaves the shared
// table untouched.
Result<void> load(FfmpegLibrary& lib) {
  auto avutil = open_library(kAvutil);
  if (!avutil) return std::unexpected(avutil.error());
  auto swresample = open_library(kSwresample);
  if (!swresample) return std::unexpected(swresample.error());
  auto avcodec = open_library(kAvcodec);
  if (!avcodec) return std::unexpected(avcodec.error());
  auto avformat = open_library(kAvformat);
  if (!avformat) return std::unexpected(avformat.error());

  std::string error;
  // `name` is a member name here, which cannot take parentheses.
  // NOLINTNEXTLINE(bugprone-macro-parentheses)
#define SIDECAR_BIND(handle, name) bind(*handle, #name, lib.name, error)
  SIDECAR_BIND(avutil, av_strerror);
  SIDECAR_BIND(avutil, av_log_set_level);
  SIDECAR_BIND(avutil, av_frame_alloc);
  SIDECAR_BIND(avutil, av_frame_free);
  SIDECAR_BIND(avutil, av_frame_unref);
  SIDECAR_BIND(avutil, av_channel_layout_copy);
  SIDECAR_BIND(avutil, av_channel_layout_default);
  SIDECAR_BIND(avutil, av_channel_layout_uninit);
  SIDECAR_BIND(avcodec, av_packet_alloc);
  SIDECAR_BIND(avcodec, av_packet_free);
  SIDECAR_BIND(avcodec, av_packet_unref);
  SIDECAR_BIND(avcodec, avcodec_find_decoder);
  SIDECAR_BIND(avcodec, avcodec_alloc_context3);
  SIDECAR_BIND(avcodec, avcodec_free_context);
  SIDECAR_BIND(avcodec, avcodec_parameters_to_context);
  SIDECAR_BIND(avcodec, avcodec_open2);
  SIDECAR_BIND(avcodec, avcodec_send_packet);
  SIDECAR_BIND(avcodec, avcodec_receive_frame);
  SIDECAR_BIND(avformat, avformat_open_input);
  SIDECAR_BIND(avformat, avformat_close_input);
  SIDECAR_BIND(avformat, avformat_find_stream_info);
  SIDECAR_BIND(avformat, av_find_best_stream);
  SIDECAR_BIND(avformat, av_read_frame);
  SIDECAR_BIND(swresample, swr_alloc_set_opts2);
  SIDECAR_BIND(swresample, swr_init);
  SIDECAR_BIND(swresample, swr_free);
  SIDECAR_BIND(swresample, swr_get_out_samples);
  SIDECAR_BIND(swresample, swr_convert);
#undef SIDECAR_BIND
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace

// Builds the table in a local and copies it into `loaded` only when the whole load worked, then
// applies a quiet request that came earlier.
Result<const FfmpegLibrary*> ffmpeg_library() {
  std::lock_guard lock(load_mutex);
  if (!is_loaded) {
    FfmpegLibrary lib{};
    if (auto done = load(lib); !done) return std::unexpected(done.error());
    loaded = lib;
    is_loaded = true;
    if (quiet_log) loaded.av_log_set_level(AV_LOG_QUIET);
  }
  return &loaded;
}

// Records the request even before any load, so the first successful load silences the log too;
// after a load it acts at once through the bound av_log_set_level.
void quiet_ffmpeg_log() {
  std::lock_guard lock(load_mutex);
  quiet_log = true;
  if (is_loaded) loaded.av_log_set_level(AV_LOG_QUIET);
}

}  // namespace quillbay::sidecar_service
