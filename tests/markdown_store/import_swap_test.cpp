// An import whose chosen file is replaced again and again while it runs, through the commands
// with the real sidecar measuring, as the page calls them: the page measures the chosen file,
// imports it, measures the copy and stores that length. Whatever the chosen path holds at each
// moment, a recording is only ever replaced by audio that was measured.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "../commands/request_fixture.hpp"
#include "../sidecar_service/sidecar_process.hpp"
#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "markdown_store/store.hpp"
#include "sidecar_service/wav_file.hpp"
#include "sidecar_supervisor/sidecar_state.hpp"
#include "test_files.hpp"

namespace quillbay::markdown_store {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A 16 kHz mono WAV of `samples` silent samples.
std::string wav_bytes(std::uint32_t samples) {
  return sidecar_service::wav_header(16000, 1, samples * 2) + std::string(samples * 2, '\0');
}

class SwappedImport : public ::testing::Test {
 protected:
  SwappedImport() {
    state_->manage(std::make_shared<config::ConfigState>(config::AppConfig{data_.string(), {}, {}}));
    auto sidecar = std::make_shared<sidecar_supervisor::SidecarState>();
    sidecar->set_port(static_cast<std::uint16_t>(sidecar_.port()));
    state_->manage(sidecar);
  }

  // The command's answer: true with the JSON text, or false with the error.
  std::pair<bool, std::string> call(const std::string& name, json args) {
    testing::Call c = testing::make_call(name, std::move(args), state_);
    EXPECT_TRUE(commands::invoke_handler(c.request)) << name;
    if (c.answers->size() != 1) return {false, "no single answer"};
    return {c.answers->front().ok, c.answers->front().text};
  }

  // The sidecar's length of the file at `path`, or nothing when it refuses it.
  std::optional<double> measured(const fs::path& path) {
    auto reply =
        client_.Post("/audio/duration", json({{"wavPath", path.string()}}).dump(), "application/json");
    if (!reply || reply->status != 200) return std::nullopt;
    return json::parse(reply->body).at("durationSeconds").get<double>();
  }

  test::ScratchDir scratch_;
  fs::path data_ = scratch_.path() / "data";
  sidecar_service::testing::Sidecar sidecar_;
  httplib::Client client_ = sidecar_.client();
  std::shared_ptr<shell::ManagedState> state_ = std::make_shared<shell::ManagedState>();
};

TEST_F(SwappedImport, OnlyMeasuredAudioReplacesTheRecording) {
  const std::string sid = json::parse(call("create_student", {{"name", "Ana"}}).second)["id"];
  const std::string id =
      json::parse(call("create_session", {{"studentId", sid}, {"topic", "Swaps"}}).second)["id"];
  const fs::path dir =
      json::parse(call("get_session_dir", {{"studentId", sid}, {"sessionId", id}}).second)
          .get<std::string>();
  const json ids = {{"studentId", sid}, {"sessionId", id}};

  // The session's first recording: 2 s, measured and stored.
  const std::string first = wav_bytes(32000);
  const fs::path first_path = scratch_.path() / "first.wav";
  test::write_bytes(first_path, first);
  json args = ids;
  args["sourcePath"] = first_path.string();
  ASSERT_TRUE(call("import_recording", args).first);
  ASSERT_TRUE(call("update_session_status", {{"studentId", sid},
                                             {"sessionId", id},
                                             {"status", "recorded"},
                                             {"recordingFile", "recording.wav"},
                                             {"durationSeconds", *measured(dir / "recording.wav")}})
                  .first);

  // The chosen path holds, in turn, a 3 s WAV and a file that is not audio, each put there by
  // one atomic rename, a few milliseconds apart.
  const std::string good = wav_bytes(48000);
  const fs::path chosen = scratch_.path() / "lesson.wav";
  const fs::path good_path = scratch_.path() / "good", junk_path = scratch_.path() / "junk";
  test::write_bytes(good_path, good);
  test::write_bytes(junk_path, "not audio");
  test::write_bytes(chosen, good);
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    const fs::path next = scratch_.path() / ".next";
    for (bool use_good = false; swapping; use_good = !use_good) {
      ::link((use_good ? good_path : junk_path).c_str(), next.c_str());
      ::rename(next.c_str(), chosen.c_str());
      ::usleep(2000);
    }
  });

  int imported = 0, refused = 0;
  for (int attempt = 0; attempt < 150; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    // The recording a previous import replaced goes after its answer: wait for it to go.
    ASSERT_TRUE(test::eventually([&] {
      return test::names_in(dir) == std::vector<std::string>{"recording.wav", "session.md"};
    }));
    const auto before = test::folder_state(dir);
    // The page's check of the chosen file; a refusal ends the upload there.
    if (!measured(chosen)) continue;
    args["sourcePath"] = chosen.string();
    const auto [ok, answer] = call("import_recording", args);
    if (!ok) {
      ++refused;
      EXPECT_EQ(test::folder_state(dir), before) << answer;
      EXPECT_NE(answer.find(chosen.string()), std::string::npos) << answer;
      continue;
    }
    ++imported;
    // The page's measure of the copy, whose length it stores.
    const std::optional<double> length = measured(dir / "recording.wav");
    ASSERT_TRUE(length) << "an unmeasured file became the recording: "
                        << test::read_bytes(dir / "recording.wav").substr(0, 16);
    EXPECT_EQ(*length, 3.0);
    EXPECT_EQ(test::read_bytes(dir / "recording.wav"), good);
    ASSERT_TRUE(call("update_session_status", {{"studentId", sid},
                                               {"sessionId", id},
                                               {"status", "recorded"},
                                               {"recordingFile", "recording.wav"},
                                               {"durationSeconds", *length}})
                    .first);
  }
  swapping = false;
  swapper.join();
  // Both roads were taken: the swaps did land between the page's check and the copy.
  EXPECT_GT(imported, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace quillbay::markdown_store
