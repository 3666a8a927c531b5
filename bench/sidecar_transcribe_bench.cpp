// Transcription speed of the sidecar's recognizer: the real-time factor (audio length divided by
// processing time) on a 30 s clip of flite speech, decoding and resampling included.
//   sidecar_transcribe_bench [--runs N] [--clip FILE] [--quick]
// It prints figures and judges nothing. --quick: a 3 s clip and one run, to keep the harness working.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sidecar/audio_decoder.hpp"
#include "sidecar/transcriber.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kText =
    "Today we will look at fractions and how to add them. When two fractions have the same "
    "denominator you add the numerators and keep the denominator. When the denominators are "
    "different you first find a common denominator. For example one half plus one third is three "
    "sixths plus two sixths which is five sixths. Now try one quarter plus two thirds on your own "
    "and tell me what you get. Take your time and write down each step so we can check it together.";

int run(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double seconds = 30.0;
  std::string clip;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      runs = 1;
      seconds = 3.0;
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--clip" && i + 1 < argc) {
      clip = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--clip FILE] [--quick]\n", argv[0]);
      return 2;
    }
  }

  fs::path dir = fs::temp_directory_path() / ("sidecar-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (clip.empty()) {
    for (const char* tool : {"flite", "sox"}) {
      if (run(std::string("command -v ") + tool + " >/dev/null") != 0) {
        std::fprintf(stderr, "the tool '%s' is missing (install the Debian package %s)\n", tool, tool);
        return 1;
      }
    }
    fs::path speech = dir / "speech.wav";
    clip = (dir / "clip.wav").string();
    if (run("flite -voice slt -t '" + std::string(kText) + "' -o '" + speech.string() + "'") != 0) return 1;
    // Exactly the asked length: padded with silence, then cut.
    if (run("sox -V1 '" + speech.string() + "' '" + clip + "' pad 0 " + std::to_string(seconds) + " trim 0 " +
            std::to_string(seconds)) != 0) {
      return 1;
    }
  }

  sidecar::quiet_ffmpeg_log();
  sidecar::quiet_pocketsphinx_log();
  auto length = sidecar::audio_duration(clip);
  if (!length) {
    std::fprintf(stderr, "%s\n", length.error().detail.c_str());
    return 1;
  }
  sidecar::Transcriber transcriber(SIDECAR_SPEECH_MODEL_DIR);

  using Clock = std::chrono::steady_clock;
  // The first run also loads the model; it is reported on its own and not counted.
  auto t0 = Clock::now();
  auto first = transcriber.transcribe(clip);
  double first_s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().detail.c_str());
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto text = transcriber.transcribe(clip);
    times.push_back(std::chrono::duration<double>(Clock::now() - t).count());
    if (!text) return 1;
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("clip: %.2f s of audio (%s)\n", *length, clip.c_str());
  std::printf("first run with model load: %.3f s\n", first_s);
  std::printf("transcription over %d runs: min %.3f s, median %.3f s, max %.3f s\n", runs, times.front(), median,
              times.back());
  std::printf("real-time factor (audio / processing, median): %.1f\n", *length / median);
  std::printf("text: %s\n", first->c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
