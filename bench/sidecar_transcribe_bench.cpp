// Transcription by the sidecar's recognizer, on speech only: a clip of flite speech (the text
// below) with the silence before and after it trimmed, so that the real-time factor (speech length
// divided by processing time, decoding and resampling included) is not flattered by silence, and
// the word error rate of the recognised text against the text that was spoken.
//   sidecar_transcribe_bench [--runs N] [--clip FILE [--text TEXT]] [--quick]
// A clip of one's own is trimmed the same way; its error rate is given when its text is.
// It prints figures and judges nothing. --quick: the first sentence and one run, to keep the harness
// working.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar_service/audio_decoder.hpp"
#include "sidecar_service/transcriber.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kText =
    "Today we will look at fractions and how to add them. When two fractions have the same "
    "denominator you add the numerators and keep the denominator. When the denominators are "
    "different you first find a common denominator. For example one half plus one third is three "
    "sixths plus two sixths which is five sixths. Now try one quarter plus two thirds on your own "
    "and tell me what you get. Take your time and write down each step so we can check it together.";

constexpr const char* kQuickText = "Today we will look at fractions and how to add them.";

// The words of a text for scoring: lower case, letters, digits and apostrophes only.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '\'') {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Word error rate: the fewest substitutions, deletions and insertions that turn the reference's
// words into the hypothesis's, divided by the number of reference words.
double word_error_rate(const std::vector<std::string>& reference,
                       const std::vector<std::string>& hypothesis, std::size_t& edits) {
  std::vector<std::size_t> row(hypothesis.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  edits = row.back();
  return reference.empty() ? 0.0 : static_cast<double>(edits) / static_cast<double>(reference.size());
}

int run(const std::string& command) {
  int rc = std::system(command.c_str());
  if (rc != 0) std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string text = kText;
  std::string clip;
  bool text_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      runs = 1;
      text = kQuickText;
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--clip" && i + 1 < argc) {
      clip = argv[++i];
    } else if (a == "--text" && i + 1 < argc) {
      text = argv[++i];
      text_given = true;
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--clip FILE [--text TEXT]] [--quick]\n", argv[0]);
      return 2;
    }
  }
  const bool text_known = clip.empty() || text_given;

  for (const char* tool : {"flite", "sox"}) {
    if (run(std::string("command -v ") + tool + " >/dev/null") != 0) {
      std::fprintf(stderr, "the tool '%s' is missing (install the Debian package %s)\n", tool, tool);
      return 1;
    }
  }
  fs::path dir = fs::temp_directory_path() / ("sidecar-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path source = clip;
  if (clip.empty()) {
    source = dir / "speech.wav";
    // The text goes through a file, so that no character of it reaches the shell.
    fs::path text_file = dir / "speech.txt";
    if (FILE* f = std::fopen(text_file.c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    } else {
      std::fprintf(stderr, "cannot write %s\n", text_file.c_str());
      return 1;
    }
    if (run("flite -voice slt -f '" + text_file.string() + "' -o '" + source.string() + "'") != 0)
      return 1;
  } else if (clip.find('\'') != std::string::npos) {
    std::fprintf(stderr, "a clip path with a quote in it is not taken: %s\n", clip.c_str());
    return 2;
  }
  // Speech only: the silence before the first sound and after the last one is cut (below 0.1 %
  // of full scale for 50 ms), trailing silence by trimming the reversed clip.
  clip = (dir / "clip.wav").string();
  if (run("sox -V1 '" + source.string() + "' '" + clip +
          "' silence 1 0.05 0.1% reverse silence 1 0.05 0.1% reverse") != 0) {
    return 1;
  }

  quillbay::sidecar_service::quiet_ffmpeg_log();
  quillbay::sidecar_service::quiet_pocketsphinx_log();
  auto length = quillbay::sidecar_service::audio_duration(clip);
  if (!length) {
    std::fprintf(stderr, "%s\n", length.error().detail.c_str());
    return 1;
  }
  quillbay::sidecar_service::Transcriber transcriber(SIDECAR_SPEECH_MODEL_DIR);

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
    auto heard = transcriber.transcribe(clip);
    times.push_back(std::chrono::duration<double>(Clock::now() - t).count());
    if (!heard) return 1;
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("speech: %.2f s of audio, silence before and after trimmed (from %s)\n", *length,
              source.c_str());
  std::printf("first run with model load: %.3f s\n", first_s);
  std::printf("transcription over %d runs: min %.3f s, median %.3f s, max %.3f s\n", runs, times.front(),
              median, times.back());
  std::printf("real-time factor on speech (speech length / processing, median): %.1f\n",
              *length / median);
  std::printf("text: %s\n", first->c_str());
  if (text_known) {
    const auto reference = words_of(text);
    std::size_t edits = 0;
    const double wer = word_error_rate(reference, words_of(*first), edits);
    std::printf("word error rate against the spoken text: %.1f %% (%zu edits over %zu words)\n",
                wer * 100.0, edits, reference.size());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
