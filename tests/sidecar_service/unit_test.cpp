// The sidecar's parts on their own: the WAV file kept valid while it grows, path checks, the
// level scale, lengths in seconds, the host process id argument, and the recorder driven by a
// scripted sound source.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "../support/test_support.hpp"
#include "base/os_error.hpp"
#include "base/result.hpp"
#include "sidecar_service/host_watch.hpp"
#include "sidecar_service/media_time.hpp"
#include "sidecar_service/path_checks.hpp"
#include "sidecar_service/recorder.hpp"
#include "sidecar_service/wav_file.hpp"
#include "text/json_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillbay::sidecar_service;
using quillbay::Result;
using quillbay::base::os_error_text;

using quillbay::testing::read_file;
using quillbay::testing::TempDir;

std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// The header agrees with the file: what a player needs to play everything the file holds.
void expect_complete_wav(const fs::path& p, std::uint32_t rate, std::uint16_t channels) {
  std::string f = read_file(p);
  ASSERT_GE(f.size(), 44u);
  EXPECT_EQ(f.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(f, 4), f.size() - 8);
  EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(f, 16), 16u);
  EXPECT_EQ(u32_at(f, 20) & 0xffff, 1u);
  EXPECT_EQ(u32_at(f, 20) >> 16, channels);
  EXPECT_EQ(u32_at(f, 24), rate);
  EXPECT_EQ(u32_at(f, 28), rate * channels * 2);
  EXPECT_EQ(f.substr(36, 4), "data");
  EXPECT_EQ(u32_at(f, 40), f.size() - 44);
}

TEST(SidecarWavWriter, TheFileIsACompleteWavAfterEveryBlock) {
  TempDir dir;
  fs::path p = dir.path() / "recording.wav";
  auto writer = WavWriter::create(p, 16000, 1);
  ASSERT_TRUE(writer) << writer.error();
  expect_complete_wav(p, 16000, 1);
  std::vector<std::int16_t> block(1600, 1234);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(writer->append(block));
    expect_complete_wav(p, 16000, 1);
    EXPECT_EQ(fs::file_size(p), 44u + static_cast<std::uintmax_t>(i) * 3200u);
    EXPECT_EQ(writer->frames(), static_cast<std::uint64_t>(i) * 1600u);
  }
  writer->close();
  std::string f = read_file(p);
  std::int16_t first = 0;
  std::memcpy(&first, f.data() + 44, 2);
  EXPECT_EQ(first, 1234);
}

TEST(SidecarWavWriter, ReplacesAnOldFileButNeverFollowsALink) {
  TempDir dir;
  fs::path p = dir.path() / "recording.wav";
  std::ofstream(p) << std::string(10000, 'x');
  auto writer = WavWriter::create(p, 16000, 1);
  ASSERT_TRUE(writer);
  writer->close();
  EXPECT_EQ(fs::file_size(p), 44u);

  fs::path target = dir.path() / "elsewhere.txt";
  std::ofstream(target) << "keep me";
  fs::path link = dir.path() / "linked.wav";
  fs::create_symlink(target, link);
  EXPECT_FALSE(WavWriter::create(link, 16000, 1));
  EXPECT_EQ(read_file(target), "keep me");
}

TEST(SidecarPathChecks, AudioKindsByExtensionInAnyCase) {
  struct Case {
    std::string path;
    std::optional<AudioKind> kind;
  };
  const std::vector<Case> cases = {
      {"/a/recording.wav", AudioKind::wav},
      {"/a/B.WAV", AudioKind::wav},
      {"/a/x.Mp3", AudioKind::mp3},
      {"/a/x.webm", AudioKind::webm},
      {"/a/x.WebM", AudioKind::webm},
      {"/a/x.wav.txt", std::nullopt},
      {"/a/x.ogg", std::nullopt},
      {"/a.wav/x", std::nullopt},
      {"/a/wav", std::nullopt},
      {"C:\\s\\recording.wav", AudioKind::wav},
  };
  for (const auto& c : cases) {
    auto kind = audio_kind_of(c.path);
    ASSERT_EQ(kind.has_value(), c.kind.has_value()) << c.path;
    if (kind)
      EXPECT_EQ(*kind, *c.kind) << c.path;
    else
      EXPECT_EQ(kind.error().status, 415) << c.path;
  }
  EXPECT_EQ(content_type_of(AudioKind::wav), "audio/wav");
  EXPECT_EQ(content_type_of(AudioKind::mp3), "audio/mpeg");
  EXPECT_EQ(content_type_of(AudioKind::webm), "audio/webm");
}

TEST(SidecarPathChecks, PathsThatCannotBeLookedAtAreForbiddenNotMissing) {
  TempDir dir;
  // A loop of links cannot be resolved by anyone, root included.
  fs::create_symlink(dir.path() / "b.wav", dir.path() / "a.wav");
  fs::create_symlink(dir.path() / "a.wav", dir.path() / "b.wav");
  auto checked = check_audio_file((dir.path() / "a.wav").string(), "wavPath");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().status, 403);
  // The system's text in the program's one form for it.
  EXPECT_EQ(checked.error().detail,
            "Cannot access " + (dir.path() / "a.wav").string() + ": " + os_error_text(ELOOP));
  auto folder = check_folder((dir.path() / "a.wav").string(), "sessionDir");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().status, 403);
}

TEST(SidecarLevel, SilenceIsZeroFullScaleIsOneAndTheScaleIsInDecibels) {
  std::vector<std::int16_t> silence(1600, 0);
  EXPECT_EQ(block_level(silence), 0.0);
  EXPECT_EQ(block_level({}), 0.0);
  std::vector<std::int16_t> full(1600);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = (i % 2) ? 32767 : -32768;
  EXPECT_NEAR(block_level(full), 1.0, 1e-4);
  // A square wave at a tenth of full scale: -20 dBFS, two thirds of the way up.
  std::vector<std::int16_t> tenth(1600);
  for (std::size_t i = 0; i < tenth.size(); ++i) tenth[i] = (i % 2) ? 3277 : -3277;
  EXPECT_NEAR(block_level(tenth), 40.0 / 60.0, 1e-3);
  std::vector<std::int16_t> faint(1600, 1);  // about -90 dBFS
  EXPECT_EQ(block_level(faint), 0.0);
}

TEST(SidecarHostPid, OnlyPositiveDecimalIdsAreAccepted) {
  EXPECT_EQ(parse_host_pid("1"), 1);
  EXPECT_EQ(parse_host_pid("4242"), 4242);
  EXPECT_EQ(parse_host_pid("2147483647"), 2147483647);
  for (const char* bad : {"", "0", "-1", "+5", "12a", " 12", "2147483648", "99999999999999999999"}) {
    EXPECT_FALSE(parse_host_pid(bad)) << bad;
  }
  EXPECT_FALSE(parse_host_pid(nullptr));
}

// A sound source the test hands blocks to one by one. Each read takes one credit; in free mode
// it hands out silence at once. A read that finds neither waits.
struct Feed {
  std::mutex m;
  std::condition_variable cv;
  int credits = 0;
  int consumed = 0;
  int reads = 0;
  bool free_running = false;
  bool ended = false;
  std::int16_t value = 3277;

  // Hands out `n` blocks and returns once the recorder has dealt with all of them.
  void give(int n) {
    std::unique_lock lock(m);
    credits += n;
    const int target = consumed + credits;
    cv.notify_all();
    // The read after block k starts only once block k has been handled.
    cv.wait(lock, [&] { return reads > target; });
  }
  void run_free() {
    std::lock_guard lock(m);
    free_running = true;
    cv.notify_all();
  }
  void end() {
    std::lock_guard lock(m);
    ended = true;
    cv.notify_all();
  }
};

class FakeSource final : public AudioSource {
 public:
  explicit FakeSource(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
  Result<void> read(std::span<std::int16_t> block) override {
    std::unique_lock lock(feed_->m);
    ++feed_->reads;
    feed_->cv.notify_all();
    feed_->cv.wait(lock, [&] { return feed_->credits > 0 || feed_->free_running || feed_->ended; });
    if (feed_->credits > 0) {
      --feed_->credits;
      ++feed_->consumed;
      std::fill(block.begin(), block.end(), feed_->value);
      return {};
    }
    if (feed_->ended) return std::unexpected(std::string("the test's sound ended"));
    std::fill(block.begin(), block.end(), 0);
    return {};
  }

 private:
  std::shared_ptr<Feed> feed_;
};

struct ScriptedRecorder {
  // A test that failed half-way must not leave the capture thread waiting for sound.
  ~ScriptedRecorder() {
    for (auto& f : feeds) f->end();
  }
  std::vector<std::shared_ptr<Feed>> feeds;
  bool fail_to_open = false;
  Recorder recorder{[this]() -> Result<std::unique_ptr<AudioSource>> {
    if (fail_to_open) return std::unexpected(std::string("No input device available: test"));
    feeds.push_back(std::make_shared<Feed>());
    return std::make_unique<FakeSource>(feeds.back());
  }};
};

// A length as the replies write it: the shortest text of the double.
std::string length_text(std::int64_t count, std::int64_t num, std::int64_t den) {
  auto seconds = seconds_of(count, num, den);
  if (!seconds) return "(none)";
  std::string out;
  quillbay::text::append_json_number(out, *seconds);
  return out;
}

TEST(SidecarLengths, ACountAtItsRateIsWrittenAsTheShortestTextOfTheTrueLength) {
  struct Case {
    std::int64_t count, num, den;
    const char* text;
  };
  const std::vector<Case> cases = {
      // Samples at a rate: the recorder's 16 kHz, and WAV files at 44.1 and 48 kHz.
      {195200, 1, 16000, "12.2"},
      {60800, 1, 16000, "3.8"},
      {326400, 1, 16000, "20.4"},
      {11200, 1, 16000, "0.7"},
      {163170, 1, 44100, "3.7"},
      {177600, 1, 48000, "3.7"},
      {112560, 1, 48000, "2.345"},
      // FFmpeg time bases: WebM's milliseconds, MP3's 1/14112000, the container's microseconds.
      {700, 1, 1000, "0.7"},
      {9245, 1, 1000, "9.245"},
      {9261, 1, 1000, "9.261"},
      {52835328, 1, 14112000, "3.744"},
      {130465440, 1, 14112000, "9.245"},
      {9245000, 1, 1000000, "9.245"},
      // A tick of more than one unit, and a length with no short decimal form (the nearest double).
      {3, 1001, 30000, "0.1001"},
      {1, 1, 3, "0.3333333333333333"},
      {0, 1, 16000, "0.0"},
      // Never a length: a negative count, a tick of no or negative length.
      {-1, 1, 16000, "(none)"},
      {5, 0, 1000, "(none)"},
      {5, 1, 0, "(none)"},
      {5, -1, 1000, "(none)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(length_text(c.count, c.num, c.den), c.text) << c.count << " x " << c.num << "/" << c.den;
  }
  // A total too large for an exact double still gives the nearest length to within a rounding.
  auto huge = seconds_of(INT64_MAX, 3, 2);
  ASSERT_TRUE(huge);
  EXPECT_NEAR(*huge / (static_cast<double>(INT64_MAX) * 1.5), 1.0, 1e-15);
}

TEST(SidecarRecorder, DurationCountsRecordedBlocksAndLeavesPausesOut) {
  TempDir dir;
  ScriptedRecorder s;
  auto file = s.recorder.start(dir.path());
  ASSERT_TRUE(file) << file.error().detail;
  EXPECT_EQ(*file, dir.path() / "recording.wav");
  Feed& feed = *s.feeds.at(0);
  feed.give(3);
  EXPECT_NEAR(s.recorder.level(), 40.0 / 60.0, 1e-3);
  ASSERT_TRUE(s.recorder.pause());
  EXPECT_EQ(s.recorder.level(), 0.0);
  feed.give(2);
  EXPECT_EQ(s.recorder.level(), 0.0);
  ASSERT_TRUE(s.recorder.pause()) << "a second pause changes nothing";
  ASSERT_TRUE(s.recorder.resume());
  feed.give(4);
  EXPECT_GT(s.recorder.level(), 0.0);
  // While the file grows it is always complete.
  expect_complete_wav(*file, 16000, 1);
  ASSERT_TRUE(s.recorder.pause());
  feed.run_free();
  auto seconds = s.recorder.stop();
  ASSERT_TRUE(seconds);
  EXPECT_DOUBLE_EQ(*seconds, 0.7);
  expect_complete_wav(*file, 16000, 1);
  EXPECT_EQ(fs::file_size(*file), 44u + 7u * 3200u);
  EXPECT_EQ(s.recorder.level(), 0.0);
  auto again = s.recorder.stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 409);
  EXPECT_EQ(again.error().detail, "Not recording");
}

TEST(SidecarRecorder, AStartWhileRecordingFinishesTheOldFileFirst) {
  TempDir a, b;
  ScriptedRecorder s;
  ASSERT_TRUE(s.recorder.start(a.path()));
  s.feeds.at(0)->give(2);
  ASSERT_TRUE(s.recorder.pause());
  s.feeds.at(0)->run_free();
  ASSERT_TRUE(s.recorder.start(b.path()));
  expect_complete_wav(a.path() / "recording.wav", 16000, 1);
  EXPECT_EQ(fs::file_size(a.path() / "recording.wav"), 44u + 2u * 3200u);
  ASSERT_EQ(s.feeds.size(), 2u);
  s.feeds[1]->give(1);
  ASSERT_TRUE(s.recorder.pause());
  s.feeds[1]->run_free();
  auto seconds = s.recorder.stop();
  ASSERT_TRUE(seconds);
  EXPECT_DOUBLE_EQ(*seconds, 0.1);
  EXPECT_EQ(fs::file_size(b.path() / "recording.wav"), 44u + 3200u);
}

TEST(SidecarRecorder, ALostSourceKeepsWhatWasRecorded) {
  TempDir dir;
  ScriptedRecorder s;
  ASSERT_TRUE(s.recorder.start(dir.path()));
  s.feeds.at(0)->give(2);
  s.feeds.at(0)->end();
  auto seconds = s.recorder.stop();
  ASSERT_TRUE(seconds);
  EXPECT_DOUBLE_EQ(*seconds, 0.2);
  expect_complete_wav(dir.path() / "recording.wav", 16000, 1);
}

TEST(SidecarRecorder, NoInputDeviceLeavesNoFileAndNoRecording) {
  TempDir dir;
  ScriptedRecorder s;
  s.fail_to_open = true;
  auto started = s.recorder.start(dir.path());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().status, 503);
  EXPECT_EQ(started.error().detail, "No input device available: test");
  EXPECT_FALSE(fs::exists(dir.path() / "recording.wav"));
  EXPECT_EQ(s.recorder.pause().error().status, 409);
  EXPECT_EQ(s.recorder.resume().error().status, 409);
}

TEST(SidecarRecorder, AfterShutdownNothingStarts) {
  TempDir dir;
  ScriptedRecorder s;
  ASSERT_TRUE(s.recorder.start(dir.path()));
  s.feeds.at(0)->give(1);
  ASSERT_TRUE(s.recorder.pause());
  s.feeds.at(0)->run_free();
  s.recorder.shutdown();
  expect_complete_wav(dir.path() / "recording.wav", 16000, 1);
  EXPECT_EQ(fs::file_size(dir.path() / "recording.wav"), 44u + 3200u);
  auto again = s.recorder.start(dir.path());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 503);
}

}  // namespace
