// Recording through the private PulseAudio server (fixture "quillbay_pulse"): flite speech is
// played into its null sink, whose monitor the sidecar records as the default input.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "sidecar_process.hpp"

#ifndef PULSE_FIXTURE_SCRIPT
#error "PULSE_FIXTURE_SCRIPT must name the PulseAudio fixture script"
#endif

namespace {

using namespace quillbay::sidecar_service::testing;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sentence played into the sink and later transcribed; words_heard must find at least six of
// its words.
constexpr const char* kSentence = "hello world this is a test of the speech recognition system";

// Parses with exceptions off, so a body that is not JSON gives a discarded value and the field
// checks fail instead of throwing; the result must be checked before this is called, as it is
// dereferenced.
json body_of(const httplib::Result& r) { return json::parse(r->body, nullptr, false); }

// The PULSE_SERVER value that points the sidecar at the fixture's native socket.
std::string pulse_server() { return std::string("unix:") + PULSE_FIXTURE_DIR + "/native"; }

void require_fixture() {
  // The socket file is the sign that the fixture server runs; the message tells how to start it by
  // hand.
  ASSERT_TRUE(fs::exists(std::string(PULSE_FIXTURE_DIR) + "/native"))
      << "the private PulseAudio server is not running: these tests need the CTest fixture "
         "quillbay_pulse (or: " PULSE_FIXTURE_SCRIPT " start " PULSE_FIXTURE_DIR ")";
}

void say(const std::string& text) {
  // The level poller is stopped right after this returns, so the test relies on the call lasting
  // while the speech is played.
  run_tool("paplay", "pulseaudio-utils",
           quote(PULSE_FIXTURE_SCRIPT) + " say " + quote(PULSE_FIXTURE_DIR) + " " + quote(text));
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Reads a little-endian 32-bit value: byte at+3 is shifted in first, so bytes 80 3E 00 00 give
// 0x3E80, which is 16000.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// 16 kHz mono 16-bit PCM whose header covers exactly the data that the file holds; while the
// recording runs, a block may already be written while its header update is still on its way.
void expect_recording_header(const fs::path& p, bool finished) {
  std::string f = read_file(p);
  ASSERT_GE(f.size(), 44u);
  EXPECT_EQ(f.substr(0, 4), "RIFF");
  EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
  // Bytes 20 to 23 hold the 16-bit format tag and then the 16-bit channel count; read as one word,
  // format 1 with one channel gives 0x00010001.
  EXPECT_EQ(u32_at(f, 20), 0x00010001u) << "PCM, one channel";
  EXPECT_EQ(u32_at(f, 24), 16000u);
  EXPECT_EQ(f.substr(36, 4), "data");
  const std::uint32_t data = u32_at(f, 40);
  // The RIFF size counts everything after its first 8 bytes: the other 36 header bytes plus the
  // data.
  EXPECT_EQ(u32_at(f, 4), data + 36);
  if (finished) {
    EXPECT_EQ(data, f.size() - 44);
  } else {
    EXPECT_LE(data, f.size() - 44);
    // 3200 bytes is a tenth of a second at 16000 samples of 2 bytes, the most the header may lag
    // behind a running recording.
    EXPECT_LE(f.size() - 44 - data, 3200u);
  }
}

TEST(SidecarRecording, RecordsSpeechWithLevelsPausesAndATranscribableFile) {
  require_fixture();
  TempDir session;
  Sidecar sidecar({{"PULSE_SERVER", pulse_server()}});
  auto client = sidecar.client();

  // The start reply names the file it writes, recording.wav in the session folder.
  auto started = client.Post("/recording/start", json({{"sessionDir", session.path().string()}}).dump(),
                             "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  const auto t_start = Clock::now();
  const fs::path file = session / "recording.wav";
  EXPECT_EQ(body_of(started)["path"], file.string());

  // The level is polled as the page does while the sentence is spoken into the sink.
  std::atomic<bool> polling{true};
  // Only the meter thread writes loudest, so the separate load and store cannot lose a larger
  // value.
  std::atomic<double> loudest{0.0};
  std::thread meter([&] {
    auto poller = sidecar.client();
    while (polling.load()) {
      if (auto r = poller.Get("/recording/level"); r && r->status == 200) {
        double level = body_of(r)["level"].get<double>();
        if (level > loudest.load()) loudest.store(level);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // say() blocks while the speech plays, so the meter thread samples the level throughout it.
  say(kSentence);
  polling.store(false);
  meter.join();
  EXPECT_GT(loudest.load(), 0.0) << "no level while speaking";
  // The level is a fraction: above zero while sound arrives, never above one.
  EXPECT_LE(loudest.load(), 1.0);

  // Checked while recording, so the header may still trail the data by up to one block.
  expect_recording_header(file, false);

  const auto t_pause = Clock::now();
  auto paused = client.Post("/recording/pause", "", "application/json");
  ASSERT_TRUE(paused);
  ASSERT_EQ(paused->status, 200) << paused->body;
  // The level is read some time after the pause, then the pause runs on so its length clearly
  // shows in the duration.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto level = client.Get("/recording/level");
  ASSERT_TRUE(level);
  EXPECT_EQ(body_of(level)["level"], 0.0) << "a paused recording has no level";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  auto resumed = client.Post("/recording/resume", "", "application/json");
  ASSERT_TRUE(resumed);
  ASSERT_EQ(resumed->status, 200) << resumed->body;
  const auto t_resume = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));

  const auto t_stop = Clock::now();
  auto stopped = client.Post("/recording/stop", "", "application/json");
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->status, 200) << stopped->body;
  // Wall time from start to stop minus the paused span; for instance 6.0 s overall with 1.5 s
  // paused expects 4.5 s, within half a second.
  const double expected = seconds_between(t_start, t_stop) - seconds_between(t_pause, t_resume);
  const double recorded = body_of(stopped)["durationSeconds"].get<double>();
  EXPECT_NEAR(recorded, expected, 0.5);

  expect_recording_header(file, true);
  // 44 header bytes plus recorded seconds at 16000 samples of 2 bytes; a 4.5 s recording must be
  // 44 + 144000 bytes.
  EXPECT_EQ(fs::file_size(file), 44u + static_cast<std::uintmax_t>(std::llround(recorded * 16000 * 2)));
  auto after = client.Get("/recording/level");
  ASSERT_TRUE(after);
  EXPECT_EQ(body_of(after)["level"], 0.0);

  auto text = client.Post("/transcribe", json({{"wavPath", file.string()}}).dump(), "application/json");
  ASSERT_TRUE(text);
  ASSERT_EQ(text->status, 200) << text->body;
  const std::string heard = body_of(text)["text"];
  EXPECT_GE(words_heard(kSentence, heard), 6) << "heard: " << heard;
  // Transcription reports the file's own length, so it must agree with the stop reply to within 10
  // ms.
  EXPECT_NEAR(body_of(text)["durationSeconds"].get<double>(), recorded, 0.01);

  // The recording plays back through the file endpoint as it is on disk.
  auto served = client.Get("/audio/file?path=" + httplib::detail::encode_query_param(file.string()));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  // Compared with == so a failure prints only the size, not the audio bytes.
  EXPECT_TRUE(served->body == read_file(file)) << served->body.size() << " bytes";
}

// A second start while recording must finish the first file before the second begins, and leave it
// untouched afterwards.
TEST(SidecarRecording, AStartWhileRecordingFinishesTheOldRecordingFirst) {
  require_fixture();
  TempDir first, second;
  Sidecar sidecar({{"PULSE_SERVER", pulse_server()}});
  auto client = sidecar.client();
  auto start = [&](const fs::path& dir) {
    return client.Post("/recording/start", json({{"sessionDir", dir.string()}}).dump(),
                       "application/json");
  };
  auto a = start(first.path());
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->body;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto b = start(second.path());
  ASSERT_TRUE(b);
  ASSERT_EQ(b->status, 200) << b->body;
  const auto t_second = Clock::now();

  // The first file is finished: complete, and about as long as it ran.
  expect_recording_header(first / "recording.wav", true);
  // 32000 bytes per second is 16000 samples of 2 bytes; the 44-byte header is left out.
  const double first_seconds =
      static_cast<double>(fs::file_size(first / "recording.wav") - 44) / 32000.0;
  // The first recording ran for the 800 ms sleep, give or take half a second for start-up and
  // finishing.
  EXPECT_NEAR(first_seconds, 0.8, 0.5);

  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto t_stop = Clock::now();
  auto stopped = client.Post("/recording/stop", "", "application/json");
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->status, 200) << stopped->body;
  // The second recording's length is timed from its own start reply.
  EXPECT_NEAR(body_of(stopped)["durationSeconds"].get<double>(), seconds_between(t_second, t_stop), 0.5);
  expect_recording_header(second / "recording.wav", true);
  // The first file was left as it was finished.
  EXPECT_NEAR(static_cast<double>(fs::file_size(first / "recording.wav") - 44) / 32000.0, first_seconds,
              1e-9);
}

TEST(SidecarRecording, TheFileStaysPlayableWhenTheSidecarIsKilled) {
  require_fixture();
  TempDir session;
  Sidecar sidecar({{"PULSE_SERVER", pulse_server()}});
  auto client = sidecar.client();
  auto started = client.Post("/recording/start", json({{"sessionDir", session.path().string()}}).dump(),
                             "application/json");
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // A kill gives the sidecar no chance to finish the header, so the file holds only what the
  // periodic header updates already wrote.
  sidecar.process().kill_now();
  // A killed process gets no chance to finish the file: the last header update must do.
  expect_recording_header(session / "recording.wav", false);
  // More than a bare header shows that the audio written before the kill is on disk.
  EXPECT_GT(fs::file_size(session / "recording.wav"), 44u);
}

}  // namespace
