// Transcription as the page asks for it: POST /transcribe to the real sidecar over HTTP (the
// CORS preflight first, as the page's fetch sends it), on a clip of flite speech (the text below)
// with the silence before and after it trimmed, so that silence does not flatter the figure.
// The real-time factor is processing time divided by audio length (below 1: faster than the
// audio plays), the audio length being the one the sidecar answers with. Beside it, its floor: the
// same recognizer called in this process, with no HTTP and no other process, the two in turn.
// Also the word error rate of the recognised text against the text that was spoken, and the load
// average (1 minute) over the runs.
//   sidecar_transcribe_bench [--runs N] [--clip FILE [--text TEXT]] [--sidecar PROGRAM] [--quick]
// A clip of one's own is trimmed the same way; its error rate is given when its text is. The
// sidecar is the one built beside the program unless --sidecar names another. It prints figures
// and judges nothing. --quick: the first sentence and one run, to keep the harness working.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sidecar_service/audio_decoder.hpp"
#include "sidecar_service/http_service.hpp"
#include "sidecar_service/transcriber.hpp"

extern char** environ;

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

double load_average() {
  double one = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

// The sidecar as the program starts it: this process's id as its host, its port read from the
// {"port":N} line it prints. Ended with SIGTERM when the bench is done.
class Sidecar {
 public:
  explicit Sidecar(const std::string& program) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string host = std::to_string(::getpid());
    std::string name = program;
    char* argv[] = {name.data(), host.data(), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start the sidecar " + program + ": " + std::strerror(spawned));
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "{\"port\":";
    if (line.rfind(prefix, 0) != 0) {
      end();
      throw std::runtime_error("the sidecar announced no port: " + line);
    }
    port_ = std::atoi(line.c_str() + prefix.size());
  }
  ~Sidecar() { end(); }
  Sidecar(const Sidecar&) = delete;
  Sidecar& operator=(const Sidecar&) = delete;

  // One transcription as the page asks for it: the preflight its fetch sends for a JSON POST
  // from the page's origin, then the POST. Gives the reply's body (exits on a failure).
  nlohmann::json transcribe(const std::string& wav_path) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::minutes(10));
    const std::string origin(quillbay::sidecar_service::kPageOrigin);
    const auto preflight =
        client.Options("/transcribe", {{"Origin", origin},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "content-type"}});
    if (!preflight || preflight->status != 204) fail("the preflight of /transcribe failed", preflight);
    const auto reply = client.Post("/transcribe", {{"Origin", origin}},
                                   nlohmann::json{{"wavPath", wav_path}}.dump(), "application/json");
    if (!reply || reply->status != 200) fail("POST /transcribe failed", reply);
    return nlohmann::json::parse(reply->body);
  }

 private:
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  [[noreturn]] static void fail(const char* what, const httplib::Result& result) {
    if (result)
      std::fprintf(stderr, "%s: HTTP %d %s\n", what, result->status, result->body.c_str());
    else
      std::fprintf(stderr, "%s: %s\n", what, httplib::to_string(result.error()).c_str());
    std::exit(1);
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

struct Spread {
  double min, median, max;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string text = kText;
  std::string clip;
  std::string sidecar_program = SIDECAR_PROGRAM;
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
    } else if (a == "--sidecar" && i + 1 < argc) {
      sidecar_program = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--clip FILE [--text TEXT]] [--sidecar PROGRAM] [--quick]\n",
                   argv[0]);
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
  quillbay::sidecar_service::Transcriber transcriber(SIDECAR_SPEECH_MODEL_DIR);
  std::optional<Sidecar> service;
  try {
    service.emplace(sidecar_program);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  // The first request also loads the model in the sidecar, the first call in this process the
  // floor's: each is reported on its own and not counted.
  auto t0 = Clock::now();
  const nlohmann::json first = service->transcribe(clip);
  const double first_http = seconds_since(t0);
  t0 = Clock::now();
  if (auto heard = transcriber.transcribe(clip); !heard) {
    std::fprintf(stderr, "%s\n", heard.error().detail.c_str());
    return 1;
  }
  const double first_floor = seconds_since(t0);
  const double length = first.at("durationSeconds").get<double>();
  const std::string heard = first.at("text").get<std::string>();

  std::vector<double> http, floor, ratios, loads;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    service->transcribe(clip);
    http.push_back(seconds_since(t));
    t = Clock::now();
    if (!transcriber.transcribe(clip)) return 1;
    floor.push_back(seconds_since(t));
    ratios.push_back(http.back() / floor.back());
    loads.push_back(load_average());
  }
  const Spread h = spread_of(http), f = spread_of(floor), r = spread_of(ratios), l = spread_of(loads);
  std::printf(
      "speech: %.2f s of audio (as the sidecar measured it), silence before and after trimmed "
      "(from %s)\n",
      length, source.c_str());
  std::printf("first request, with the model's load: over HTTP %.3f s, in process %.3f s\n", first_http,
              first_floor);
  std::printf("%d runs in turn; load average %.2f (%.2f..%.2f)\n", runs, l.median, l.min, l.max);
  std::printf(
      "  POST /transcribe to the sidecar: median %.3f s (%.3f..%.3f), real-time factor "
      "(processing / audio) %.3f\n",
      h.median, h.min, h.max, h.median / length);
  std::printf("  floor: the recognizer in process: median %.3f s (%.3f..%.3f), real-time factor %.3f\n",
              f.median, f.min, f.max, f.median / length);
  std::printf("  over HTTP / in process: median %.3f (%.3f..%.3f)\n", r.median, r.min, r.max);
  std::printf("text: %s\n", heard.c_str());
  if (text_known) {
    const auto reference = words_of(text);
    std::size_t edits = 0;
    const double wer = word_error_rate(reference, words_of(heard), edits);
    std::printf("word error rate against the spoken text: %.1f %% (%zu edits over %zu words)\n",
                wer * 100.0, edits, reference.size());
  }
  service.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
