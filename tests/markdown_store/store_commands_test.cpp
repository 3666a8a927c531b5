// The store's commands as the page calls them: through invoke_handler, with JSON arguments,
// checking the answers and the files on disk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <regex>

#include "../commands/request_fixture.hpp"
#include "../config/temp_home.hpp"
#include "../support/server_thread.hpp"
#include "../text/hex_de_bruijn.hpp"
#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "markdown_store/layout.hpp"
#include "markdown_store/record_file.hpp"
#include "markdown_store/store.hpp"
#include "sidecar_supervisor/sidecar_state.hpp"
#include "test_files.hpp"

namespace quillbay::markdown_store {
namespace {

using nlohmann::json;
using test::read_bytes;
using test::write_bytes;
namespace fs = std::filesystem;

// A check that takes every copy, for the store's own tests of what an import does.
Result<void> accept_copy(const fs::path&) { return {}; }

// A stand-in for the sidecar's length question (POST /audio/duration): every file has a length,
// except one that begins with "not audio", which it refuses with the sidecar's status and words.
// It notes each path it was asked about.
class StandInSidecar {
 public:
  // The constructor body runs after every member is built, so the route is added once `thread_`
  // already exists. The handler records each asked path under the mutex, then answers from the
  // file's own bytes at the moment of the request.
  StandInSidecar() {
    server_.Post("/audio/duration", [this](const httplib::Request& req, httplib::Response& res) {
      // `json::parse` and `at` throw on a body that is not JSON or lacks `wavPath`. The command
      // under test always sends the key, so the handler does not guard against a missing one.
      const std::string path = json::parse(req.body).at("wavPath");
      {
        // The handler runs on the server's thread while the test thread reads `asked()`, so both
        // sides take the same mutex.
        std::lock_guard lock(mutex_);
        asked_.push_back(path);
      }
      // The check reads the file the sidecar was asked about. That file is the import's copy, so
      // the chosen file's bytes at copy time decide the answer.
      if (read_bytes(path).starts_with("not audio")) {
        // A 422 with a JSON `detail` mirrors a refusal from the sidecar.
        // `AnImportIsRefusedWhenTheSidecarDoesNotMeasureItsCopy` expects this exact detail text,
        // followed by the store's own clause, as the command's error.
        res.status = 422;
        res.set_content(json({{"detail", "Unreadable or unsupported audio file: " + path}}).dump(),
                        "application/json");
      } else {
        // Every other file gets the same length. The imports in these tests still answer a null
        // duration, so this answer only lets the measurement succeed.
        res.set_content(R"({"durationSeconds":1.5})", "application/json");
      }
    });
  }
  // The thread reports the port it listens on, narrowed to the 16 bits a TCP port can hold.
  std::uint16_t port() const { return static_cast<std::uint16_t>(thread_.port()); }
  // The paths asked about so far (the server answers one request at a time here).
  std::vector<std::string> asked() const {
    // `mutex_` is mutable so this const accessor can lock it. A copy is returned, so the caller
    // reads it without holding the lock.
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  httplib::Server server_;
  mutable std::mutex mutex_;
  // Appended to in request order, one entry per request, including requests that end in a refusal.
  std::vector<std::string> asked_;
  // Declared last, so `server_`, `mutex_` and `asked_` exist before `thread_` is built. Members
  // are destroyed in reverse order, so `thread_` goes before the server it runs.
  testing::ServerThread<httplib::Server> thread_{server_};
};

// Each test gets its own scratch folder, a data folder inside it that does not exist yet, a
// running `StandInSidecar`, and a managed state that holds the config and the sidecar's port.
class StoreCommands : public ::testing::Test {
 protected:
  // Runs after all members are initialised, so `data_` and the sidecar's port are ready.
  StoreCommands() { use_data_dir(data_.string()); }
  // Replaces any `fixed_ids` source a test installed with an empty one, so fixed identifiers do
  // not carry into the next test.
  ~StoreCommands() override { set_random_source({}); }

  // Builds a new `ManagedState` on every call. Commands issued afterwards see only this data
  // folder and sidecar, while `config_` keeps the latest config for the tests that call store
  // functions directly.
  void use_data_dir(std::string dir) {
    state_ = std::make_shared<shell::ManagedState>();
    // The data folder is the only field given. The other two `AppConfig` fields stay empty.
    config_ = std::make_shared<config::ConfigState>(config::AppConfig{std::move(dir), {}, {}});
    state_->manage(config_);
    auto sidecar = std::make_shared<sidecar_supervisor::SidecarState>();
    sidecar->set_port(stand_in_.port());
    state_->manage(sidecar);
  }

  // Every command must be accepted by `invoke_handler` and answer exactly once. If no answer came,
  // a failed empty `Answer` is returned so callers never read from an empty vector.
  testing::Answer call(const std::string& name, json args = json::object()) {
    testing::Call c = testing::make_call(name, std::move(args), state_);
    EXPECT_TRUE(commands::invoke_handler(c.request)) << name;
    EXPECT_EQ(c.answers->size(), 1u) << name;
    return c.answers->empty() ? testing::Answer{false, ""} : c.answers->front();
  }
  // The answer text is parsed as JSON, so a successful command's text must be valid JSON; "null"
  // parses to a JSON null.
  json ok(const std::string& name, json args = json::object()) {
    const testing::Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return json::parse(a.text);
  }
  // Failed commands answer their message as a JSON string. `get<std::string>` unwraps it for
  // direct comparison.
  std::string error(const std::string& name, json args = json::object()) {
    const testing::Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.text;
    return json::parse(a.text).get<std::string>();
  }

  // Unless a test fixed the random source, the identifier is random. Tests therefore build folder
  // names from the returned id.
  std::string new_student(const std::string& name = "Ana") {
    return ok("create_student", {{"name", name}})["id"];
  }
  std::string new_session(const std::string& student, const std::string& topic = "Algebra") {
    return ok("create_session", {{"studentId", student}, {"topic", topic}})["id"];
  }
  // The command answers the folder path as a JSON string, which becomes a `fs::path` here.
  fs::path session_dir(const std::string& student, const std::string& session) {
    return fs::path(
        ok("get_session_dir", {{"studentId", student}, {"sessionId", session}}).get<std::string>());
  }
  // Sources live at the scratch root, outside the data folder, so an import always copies from
  // elsewhere. The default bytes are not audio, but the sidecar's handler accepts them because
  // they do not begin with "not audio".
  fs::path audio(const std::string& name, const std::string& bytes = "RIFF audio bytes") {
    fs::path p = scratch_.path() / name;
    write_bytes(p, bytes);
    return p;
  }

  // Declared before `data_`, which is initialised from it. Member order, not the order of
  // initialisers, decides which is built first.
  test::ScratchDir scratch_;
  // This folder is not created here. The first command that needs it makes it.
  fs::path data_ = scratch_.path() / "data";
  StandInSidecar stand_in_;
  std::shared_ptr<shell::ManagedState> state_;
  std::shared_ptr<config::ConfigState> config_;
};

// Accepts UTC stamps with no fraction or with exactly 3, 6 or 9 fraction digits. For example,
// "2025-03-04T15:07:42.123+00:00" matches, while a 2-digit fraction or a "Z" suffix does not.
const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// A random source that gives the identifiers of `ids` in turn (each six hex digits).
RandomSource fixed_ids(std::vector<std::string> ids) {
  // The counter sits behind a shared pointer so it can be incremented inside a non-mutable lambda.
  // Every copy of the returned function also advances the same position.
  auto next = std::make_shared<std::size_t>(0);
  return [ids = std::move(ids), next](std::span<unsigned char> out) {
    // Wraps around with modulo, so `ids` must not be empty. After the last identifier the first is
    // used again.
    const std::string& id = ids[(*next)++ % ids.size()];
    // Each output byte comes from two hex digits. For a three-byte request and "4c0a9e", the bytes
    // are 0x4c, 0x0a and 0x9e, so the store's identifier spells "4c0a9e" again. A six-digit id
    // covers at most three bytes; `substr` throws for a position past the end.
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<unsigned char>(std::stoi(id.substr(2 * i, 2), nullptr, 16));
  };
}

// The first fixed id goes to the student and the second to the session. Later draws wrap back to
// the first, but none happen in this test.
TEST_F(StoreCommands, MainRoad) {
  set_random_source(fixed_ids({"4c0a9e", "7b20e4"}));
  // No data folder yet: the list creates it.
  EXPECT_EQ(ok("list_students"), json::array());
  EXPECT_TRUE(fs::is_directory(data_ / "students"));

  // The name has blanks and a tab around it. The answer trims them and keeps the non-ASCII letter
  // inside.
  const json ana = ok("create_student", {{"name", "  Ana L\xC3\xB3pez \t"}});
  const std::string sid = ana["id"];
  const std::string ana_created = ana["created_at"];
  EXPECT_EQ(sid, "4c0a9e");
  EXPECT_EQ(ana["name"], "Ana L\xC3\xB3pez");
  ASSERT_TRUE(std::regex_match(ana_created, timestamp));
  // The folder name is a lower-case ASCII slug of the name, with a hyphen where the non-ASCII
  // letter was, followed by two underscores and the id.
  const fs::path student_dir = data_ / "students" / "ana-l-pez__4c0a9e";
  EXPECT_TRUE(fs::is_directory(student_dir / "sessions"));
  // The profile holds only front matter, in key order id, name, created_at, and then an empty body
  // line.
  EXPECT_EQ(read_bytes(student_dir / "profile.md"),
            "---\nid: 4c0a9e\nname: Ana L\xC3\xB3pez\ncreated_at: " + ana_created + "\n---\n\n");
  // The listing answers the same object that creation answered, `created_at` included.
  EXPECT_EQ(ok("list_students"), json::array({ana}));

  // The topic is trimmed like the name, and its slug appears in the folder name.
  const json session = ok("create_session", {{"studentId", sid}, {"topic", " Quadratic equations "}});
  const std::string id = session["id"];
  const std::string created = session["created_at"];
  EXPECT_EQ(id, "7b20e4");
  EXPECT_EQ(session, json({{"id", id},
                           {"student_id", sid},
                           {"topic", "Quadratic equations"},
                           {"created_at", created},
                           {"recording_file", nullptr},
                           {"status", "created"},
                           {"duration_seconds", nullptr}}));
  // The path comes from the command, so it can be checked against the parts expected below.
  const fs::path dir = session_dir(sid, id);
  // The session folder lies under the student's `sessions` folder.
  EXPECT_EQ(dir.parent_path(), student_dir / "sessions");
  // The folder stamp is the minute of created_at, from the same clock reading.
  EXPECT_EQ(dir.filename().string(),
            created.substr(0, 13) + "-" + created.substr(14, 2) + "__quadratic-equations__" + id);
  // These five lines stay the same in every later rewrite of session.md, so both expectations
  // share them.
  const std::string head =
      "---\nid: 7b20e4\nstudent_id: 4c0a9e\ntopic: Quadratic equations\ncreated_at: " + created + "\n";
  // A new session writes null for recording_file and duration_seconds, with status created.
  EXPECT_EQ(read_bytes(dir / "session.md"),
            head + "recording_file: null\nstatus: created\nduration_seconds: null\n---\n\n");

  // The raw answer text is compared, so the key order and the way 1834.52 is printed are part of
  // the contract.
  const testing::Answer recorded = call("update_session_status", {{"studentId", sid},
                                                                  {"sessionId", id},
                                                                  {"status", "recorded"},
                                                                  {"recordingFile", "recording.wav"},
                                                                  {"durationSeconds", 1834.52}});
  EXPECT_EQ(recorded, testing::ok("{\"id\":\"7b20e4\",\"student_id\":\"4c0a9e\",\"topic\":\"Quadratic "
                                  "equations\",\"created_at\":\"" +
                                  created +
                                  "\",\"recording_file\":\"recording.wav\",\"status\":\"recorded\","
                                  "\"duration_seconds\":1834.52}"));
  // The rewrite changes only the three fields given and keeps the empty body.
  EXPECT_EQ(
      read_bytes(dir / "session.md"),
      head + "recording_file: recording.wav\nstatus: recorded\nduration_seconds: 1834.52\n---\n\n");

  // The write answers JSON null on success.
  EXPECT_EQ(call("write_transcript", {{"studentId", sid},
                                      {"sessionId", id},
                                      {"text", "\n  Let's start with the homework.\n"},
                                      {"modelUsed", "base"},
                                      {"durationSeconds", 12}}),
            testing::ok("null"));
  const std::string transcript = read_bytes(dir / "transcript.md");
  // The front matter writes the integer duration as 12.0, and generated_at may be any one line.
  // The file keeps the text's inner indentation, while `read_transcript` below answers the text
  // trimmed at both ends.
  EXPECT_TRUE(std::regex_match(
      transcript,
      std::regex("---\nsession_id: 7b20e4\nmodel_used: base\ngenerated_at: [^\n]+\nduration_seconds: "
                 "12\\.0\n---\n\n  Let's start with the homework\\.\n\n")))
      << transcript;
  // Writing a transcript advances the session's status to transcribed, which shows in the listing.
  EXPECT_EQ(ok("list_sessions", {{"studentId", sid}})[0]["status"], "transcribed");
  const json view = ok("read_transcript", {{"studentId", sid}, {"sessionId", id}});
  EXPECT_EQ(view["text"], "Let's start with the homework.");
  EXPECT_EQ(view["model_used"], "base");
  // Compared with 12.0: the duration reads back as a floating-point number.
  EXPECT_EQ(view["duration_seconds"], 12.0);

  // A problem that contains a line end goes into the front matter as a "|-" block but into the
  // body as is. Because `read_analysis` still answers "Second\nroot" as one item, the lists come
  // from the front matter and not from the body.
  EXPECT_EQ(call("write_analysis", {{"studentId", sid},
                                    {"sessionId", id},
                                    {"recap", "Factoring."},
                                    {"problems", {"Signs", "Second\nroot"}},
                                    {"exercises", json::array()},
                                    {"deepseekModel", "remote-model"}}),
            testing::ok("null"));
  EXPECT_TRUE(read_bytes(dir / "analysis.md")
                  .ends_with("\nproblems:\n- Signs\n- |-\n  Second\n  root\nexercises: []\n---\n"
                             "## Recap\n\nFactoring.\n\n## Problems\n\n- Signs\n- Second\nroot\n\n## "
                             "Suggested Exercises\n\n\n"));
  // Writing an analysis advances the status to analyzed.
  EXPECT_EQ(ok("list_sessions", {{"studentId", sid}})[0]["status"], "analyzed");
  const json analysis = ok("read_analysis", {{"studentId", sid}, {"sessionId", id}});
  EXPECT_EQ(analysis["recap"], "Factoring.");
  EXPECT_EQ(analysis["problems"], json({"Signs", "Second\nroot"}));
  EXPECT_EQ(analysis["exercises"], json::array());
  // The `deepseekModel` argument is answered back under the key "model".
  EXPECT_EQ(analysis["model"], "remote-model");

  // Imports: any letter case, each replacing the previous recording.
  for (const auto& [file, stored] : {std::pair{"take.WAV", "recording.wav"},
                                     {"take.Mp3", "recording.mp3"},
                                     {"take.webm", "recording.webm"}}) {
    // Each source file holds its own name as bytes, so the stored file's content shows which
    // import it came from. The extension is lower-cased in the stored name, so "take.WAV" becomes
    // recording.wav.
    const json imported =
        ok("import_recording",
           {{"studentId", sid}, {"sessionId", id}, {"sourcePath", audio(file, file).string()}});
    EXPECT_EQ(imported["recording_file"], stored);
    EXPECT_EQ(imported["status"], "recorded");
    // An import resets the duration to null and the status to recorded, whatever the session held
    // before.
    EXPECT_EQ(imported["duration_seconds"], nullptr);
    EXPECT_EQ(read_bytes(dir / stored), file);
    // The recording it replaced goes once the answer is given, off the main thread.
    const std::vector<std::string> left{"analysis.md", stored, "session.md", "transcript.md"};
    // Removal runs in the background, so `eventually` waits for it. The second check confirms that
    // nothing else changes afterwards.
    EXPECT_TRUE(test::eventually([&] { return test::names_in(dir) == left; }));
    EXPECT_EQ(test::names_in(dir), left);
  }

  // Deleting a session removes its whole folder, recordings and records included.
  EXPECT_EQ(call("delete_session", {{"studentId", sid}, {"sessionId", id}}), testing::ok("null"));
  EXPECT_FALSE(fs::exists(dir));
  // Deleting the student removes the profile and the now empty sessions folder.
  EXPECT_EQ(call("delete_student", {{"studentId", sid}}), testing::ok("null"));
  EXPECT_FALSE(fs::exists(student_dir));
  EXPECT_EQ(ok("list_students"), json::array());
}

// No random source is fixed, so the sid is random. The "ana__4c0a9e" folder made below is a second
// student folder without a profile, and the listing must skip it.
TEST_F(StoreCommands, ListsAreNewestFirstAndSkipUnreadableFolders) {
  const std::string sid = new_student();
  std::vector<std::string> ids;
  for (const char* topic : {"One", "Two", "Three"}) ids.push_back(new_session(sid, topic));
  fs::create_directories(data_ / "students" / "ana__4c0a9e" / "sessions");  // no profile.md
  // All three sessions share one parent folder, so the first one's parent is enough.
  const fs::path sessions = session_dir(sid, ids[0]).parent_path();
  fs::create_directory(sessions / "2025-01-01T00-00__empty__abcdef");      // no session.md
  write_bytes(sessions / "stray.txt", "not a session");
  // Two records with the same created_at keep the order of the listing.
  const json listed = ok("list_sessions", {{"studentId", sid}});
  // The empty folder and the stray file are skipped, so only the three real sessions are listed.
  ASSERT_EQ(listed.size(), 3u);
  // Created one after another, the later sessions have greater or equal created_at, so the last
  // one created comes first.
  EXPECT_EQ(listed[0]["id"], ids[2]);
  EXPECT_EQ(listed[1]["id"], ids[1]);
  EXPECT_EQ(listed[2]["id"], ids[0]);
  // The folder without profile.md is not listed, and its presence causes no error.
  EXPECT_EQ(ok("list_students").size(), 1u);
  // The folder ending in "__abcdef" is found by name, so the error is a failed read rather than
  // "Session not found". Lookup works by the folder's name, and the record is read afterwards.
  EXPECT_EQ(error("update_session_status",
                  {{"studentId", sid}, {"sessionId", "abcdef"}, {"status", "recorded"}}),
            "Failed to read session");
  // The failed update wrote nothing into the folder, not even a temporary file.
  EXPECT_TRUE(test::names_in(sessions / "2025-01-01T00-00__empty__abcdef").empty());
}

TEST_F(StoreCommands, SameTopicInTheSameMinuteGivesTwoFoldersNewestFirst) {
  const std::string sid = new_student();
  // Tried again in the rare case that the minute turns between the two creations.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string first = new_session(sid, "Algebra");
    const std::string second = new_session(sid, "Algebra");
    const std::string a = session_dir(sid, first).filename().string();
    const std::string b = session_dir(sid, second).filename().string();
    // The first 16 characters are "YYYY-MM-DDTHH-MM", the minute part of the folder name.
    if (a.substr(0, 16) == b.substr(0, 16)) {
      // The same slug in the same minute still gives two folders, because the id ends each name.
      EXPECT_EQ(a, a.substr(0, 16) + "__algebra__" + first);
      EXPECT_EQ(b, a.substr(0, 16) + "__algebra__" + second);
      EXPECT_NE(first, second);
      const json listed = ok("list_sessions", {{"studentId", sid}});
      ASSERT_EQ(listed.size(), 2u);
      // The second session is listed first, by its later or equal created_at and the listing's
      // stable order.
      EXPECT_EQ(listed[0]["id"], second);
      EXPECT_EQ(listed[1]["id"], first);
      return;
    }
    // Both sessions are deleted before the next attempt, so that attempt's listing holds exactly
    // two.
    ok("delete_session", {{"studentId", sid}, {"sessionId", first}});
    ok("delete_session", {{"studentId", sid}, {"sessionId", second}});
  }
  // Reached only if all three attempts straddled a minute boundary.
  FAIL() << "the minute turned between the two creations three times";
}

TEST_F(StoreCommands, TheIdInsideAProfileDoesNotFindItsFolder) {
  set_random_source(fixed_ids({"4c0a9e"}));
  new_student("Ana");
  // With id "4c0a9e" fixed, the folder name is known in advance.
  const fs::path profile = data_ / "students" / "ana__4c0a9e" / "profile.md";
  std::string md = read_bytes(profile);
  // "id: 4c0a9e" is 10 characters long, so exactly that line's value is replaced.
  md.replace(md.find("id: 4c0a9e"), 10, "id: abcdef");
  write_bytes(profile, md);
  // The listing reports the id written inside the profile.
  EXPECT_EQ(ok("list_students")[0]["id"], "abcdef");
  // Commands find a student by the id at the end of the folder name, so the id from the profile
  // finds nothing.
  EXPECT_EQ(error("list_sessions", {{"studentId", "abcdef"}}), "Student not found");
  EXPECT_EQ(error("delete_student", {{"studentId", "abcdef"}}), "Student not found");
  // The folder's own id still finds the student.
  EXPECT_EQ(ok("list_sessions", {{"studentId", "4c0a9e"}}), json::array());
}

// These four records are written by hand, so the created_at values can be chosen freely. Their
// folders are named "x__<id>" with no minute stamp, and their records have no recording_file or
// duration lines.
TEST_F(StoreCommands, SortIsByTheBytesOfCreatedAtAndStable) {
  const std::string sid = new_student();
  const fs::path sessions = data_ / "students" / ("ana__" + sid) / "sessions";
  // Newest first means descending byte order. ".5+" sorts above "+" because '.' is 0x2E and '+' is
  // 0x2B, and the bare "2025-03-04T10" is a prefix of the others, so it sorts lowest and comes
  // last.
  const std::pair<const char*, const char*> records[] = {{"aaaaa1", "2025-03-04T10:00:00+00:00"},
                                                         {"aaaaa2", "2025-03-04T10:00:00.5+00:00"},
                                                         {"aaaaa3", "2025-03-04T10:00:00+00:00"},
                                                         {"aaaaa4", "2025-03-04T10"}};
  for (const auto& [id, created] : records) {
    fs::create_directory(sessions / (std::string("x__") + id));
    write_bytes(sessions / (std::string("x__") + id) / "session.md",
                std::string("---\nid: ") + id + "\nstudent_id: " + sid +
                    "\ntopic: t\ncreated_at: " + created + "\nstatus: created\n---\n\n");
  }
  // Listing order of the two equal timestamps decides their order.
  std::vector<std::string> equal_in_listing;
  // `directory_iterator` has no defined order, so the test reads the actual order to learn how the
  // two equal stamps must come out.
  for (const auto& entry : fs::directory_iterator(sessions)) {
    const std::string name = entry.path().filename().string();
    if (name == "x__aaaaa1" || name == "x__aaaaa3") equal_in_listing.push_back(name.substr(3));
  }
  const json listed = ok("list_sessions", {{"studentId", sid}});
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["id"], "aaaaa2");
  // The two equal timestamps keep the order in which the directory listing gave them, which shows
  // that the sort is stable.
  EXPECT_EQ(listed[1]["id"], equal_in_listing[0]);
  EXPECT_EQ(listed[2]["id"], equal_in_listing[1]);
  EXPECT_EQ(listed[3]["id"], "aaaaa4");
}

TEST_F(StoreCommands, ErrorsAndTheirOrder) {
  // A blank name is refused before anything is created, so the data folder still does not exist.
  EXPECT_EQ(error("create_student", {{"name", " \t\n"}}), "Name cannot be empty");
  EXPECT_FALSE(fs::exists(data_));
  // The topic is checked before the student is looked up, so a blank topic wins over an unknown
  // student.
  EXPECT_EQ(error("create_session", {{"studentId", "000000"}, {"topic", "  "}}),
            "Topic cannot be empty");
  EXPECT_EQ(error("create_session", {{"studentId", "000000"}, {"topic", "x"}}), "Student not found");
  EXPECT_EQ(error("list_sessions", {{"studentId", "000000"}}), "Student not found");
  EXPECT_EQ(error("delete_student", {{"studentId", "000000"}}), "Student not found");
  const std::string sid = new_student();
  const std::string other = new_student("Ben");
  const std::string id = new_session(sid);
  // Sessions are looked up only under the given student, so another student's id with a real
  // session id finds nothing.
  for (const char* command : {"delete_session", "get_session_dir", "read_transcript", "read_analysis"}) {
    EXPECT_EQ(error(command, {{"studentId", other}, {"sessionId", id}}), "Session not found") << command;
    EXPECT_EQ(error(command, {{"studentId", sid}, {"sessionId", "ffffff"}}), "Session not found")
        << command;
  }
  // The session lookup comes first, so "../x", an invalid recording name, is reported as a missing
  // session here. `WritesBeforeAMissingSessionFileKeepTheirFile` shows that the name is checked
  // before session.md is read.
  EXPECT_EQ(
      error("update_session_status",
            {{"studentId", sid}, {"sessionId", "ffffff"}, {"status", "x"}, {"recordingFile", "../x"}}),
      "Session not found");
  // An unknown session is reported before the ".txt" source is checked for its type.
  EXPECT_EQ(
      error("import_recording", {{"studentId", sid}, {"sessionId", "ffffff"}, {"sourcePath", "a.txt"}}),
      "Session not found");
  // This message comes from decoding the arguments; the command itself never runs.
  EXPECT_EQ(error("list_sessions"),
            "invalid args `studentId` for command `list_sessions`: command list_sessions missing "
            "required key studentId");
  // An upper-case identifier finds nothing.
  set_random_source(fixed_ids({"c0ffee"}));
  // With "c0ffee" fixed, the folder ends in the lower-case id.
  const std::string lower = new_student("Cy");
  EXPECT_EQ(ok("list_sessions", {{"studentId", lower}}), json::array());
  // The comparison with folder names is byte for byte, so case matters.
  EXPECT_EQ(error("list_sessions", {{"studentId", "C0FFEE"}}), "Student not found");
  // A file-system failure carries the system's text: the data folder is a file.
  write_bytes(scratch_.path() / "plain-file", "");
  // Replaces the managed state, so the following commands see a plain file where the data folder
  // should be.
  use_data_dir((scratch_.path() / "plain-file").string());
  // File-system errors are answered as the system's message followed by "(os error N)"; 20 is
  // ENOTDIR on Linux.
  EXPECT_EQ(error("list_students"), "Not a directory (os error 20)");
  EXPECT_EQ(error("create_student", {{"name", "Ana"}}), "Not a directory (os error 20)");
}

TEST_F(StoreCommands, NamesAreTrimmedByTheUnicodeWhiteSpaceSet) {
  // The escaped multi-byte characters at both ends are removed by trimming, while the same kind of
  // character inside the name is kept.
  const json s = ok("create_student", {{"name",
                                        "\xC2\x85\xE3\x80\x80"
                                        "Ana\xC2\x85Mar\xC3\xAD"
                                        "a\xC2\xA0"}});
  EXPECT_EQ(s["name"],
            "Ana\xC2\x85Mar\xC3\xAD"
            "a");
  // Only ASCII letters survive into the slug, and hyphens mark the removed characters, giving
  // "ana-mar-a".
  const fs::path dir = data_ / "students" / ("ana-mar-a__" + s["id"].get<std::string>());
  // The character kept inside the name is written in double quotes with a YAML escape. Below, it
  // reads back to the same bytes.
  EXPECT_NE(read_bytes(dir / "profile.md")
                .find("name: \"Ana\\NMar\xC3\xAD"
                      "a\"\n"),
            std::string::npos);
  EXPECT_EQ(ok("list_students")[0]["name"],
            "Ana\xC2\x85Mar\xC3\xAD"
            "a");
  // Creating a student with the same name makes a second student with a new id; names need not be
  // unique.
  const json same = ok("create_student", {{"name",
                                           "Ana\xC2\x85Mar\xC3\xAD"
                                           "a"}});
  EXPECT_NE(same["id"], s["id"]);
  EXPECT_EQ(ok("list_students").size(), 2u);
}

TEST_F(StoreCommands, IdentifierClashesAreDrawnAgain) {
  // A folder ending in "__abcdef" already exists, so that id is taken no matter what name is in
  // front of it.
  fs::create_directories(data_ / "students" / "someone__abcdef");
  // The first two draws clash with the existing folder, so the store keeps drawing until the third
  // gives a free id.
  set_random_source(fixed_ids({"abcdef", "abcdef", "123456"}));
  const json s = ok("create_student", {{"name", "Ana"}});
  EXPECT_EQ(s["id"], "123456");
  EXPECT_TRUE(fs::exists(data_ / "students" / "ana__123456" / "profile.md"));
  // The all-digit id is written in single quotes, because a plain 123456 would read back as a YAML
  // number.
  EXPECT_NE(read_bytes(data_ / "students" / "ana__123456" / "profile.md").find("id: '123456'\n"),
            std::string::npos);

  // The session id "00aa00" is taken by an existing folder, so the first draw is refused and
  // "00bb00" is used.
  fs::create_directories(data_ / "students" / "ana__123456" / "sessions" /
                         "2020-01-01T00-00__t__00aa00");
  set_random_source(fixed_ids({"00aa00", "00bb00"}));
  EXPECT_EQ(new_session("123456"), "00bb00");

  // A folder that a running process (process 1) still builds counts by the name it will take.
  fs::create_directories(data_ / "students" / ".cy__fedcba.tmp-1-0-0123abcd");
  // "fedcba" is refused because of the hidden temporary folder above, even though its name starts
  // with a dot and ends in a temporary suffix.
  set_random_source(fixed_ids({"fedcba", "654321"}));
  EXPECT_EQ(ok("create_student", {{"name", "Cy"}})["id"], "654321");
}

TEST_F(StoreCommands, RecordingFileNamesMustBePlain) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  const std::string before = read_bytes(dir / "session.md");
  // The rejected names are: the empty name, dot and dot-dot, both slash kinds, a drive-style
  // colon, a line end, a NUL (kept by the three-argument constructor), and each record file's own
  // name.
  for (const std::string& bad : std::vector<std::string>{
           "", ".", "..", "../../profile.md", "a/b.wav", "a\\b.wav", "c:x.wav", "x\ny",
           std::string("x\0y", 3), "session.md", "transcript.md", "analysis.md"}) {
    EXPECT_EQ(
        error("update_session_status",
              {{"studentId", sid}, {"sessionId", id}, {"status", "recorded"}, {"recordingFile", bad}}),
        "Invalid recording file name")
        << bad;
  }
  // None of the refused updates touched session.md.
  EXPECT_EQ(read_bytes(dir / "session.md"), before);
}

TEST_F(StoreCommands, UpdateKeepsWhatItIsNotGivenAndRemovesOnlyPlainOldNames) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  const json args = {{"studentId", sid}, {"sessionId", id}};
  // Copies the fixed ids and merges in the extra keys, so each update names the same session.
  auto with = [&](const json& extra) {
    json a = args;
    a.update(extra);
    return a;
  };
  write_bytes(dir / "take-1.wav", "old");
  ok("update_session_status",
     with({{"status", "recorded"}, {"recordingFile", "take-1.wav"}, {"durationSeconds", 60}}));
  // An explicit null for recordingFile or durationSeconds keeps the stored value rather than
  // clearing it.
  const json kept =
      ok("update_session_status",
         with({{"status", "checked"}, {"recordingFile", nullptr}, {"durationSeconds", nullptr}}));
  EXPECT_EQ(kept["recording_file"], "take-1.wav");
  EXPECT_EQ(kept["duration_seconds"], 60.0);
  EXPECT_EQ(kept["status"], "checked");
  // Naming the current recording again removes nothing.
  ok("update_session_status", with({{"status", "recorded"}, {"recordingFile", "take-1.wav"}}));
  EXPECT_TRUE(fs::exists(dir / "take-1.wav"));  // same name: nothing removed
  // A different name makes the old recording a file to remove, and it is already gone when the
  // answer arrives.
  ok("update_session_status", with({{"status", "recorded"}, {"recordingFile", "recording.wav"}}));
  EXPECT_FALSE(fs::exists(dir / "take-1.wav"));  // replaced by another name: removed

  // A session.md edited by hand to name a record file or a path outside the folder: the update
  // never removes it.
  for (const std::string& named : {std::string("transcript.md"), std::string("../../profile.md")}) {
    write_bytes(dir / "transcript.md", "keep");
    std::string md = read_bytes(dir / "session.md");
    // Swaps the value on the recording_file line, up to its line end, for a single-quoted name.
    md.replace(md.find("recording_file: "),
               md.find('\n', md.find("recording_file: ")) - md.find("recording_file: "),
               "recording_file: '" + named + "'");
    write_bytes(dir / "session.md", md);
    ok("update_session_status", with({{"status", "recorded"}, {"recordingFile", "recording.wav"}}));
    // The record file named as the old recording survives the update.
    EXPECT_EQ(read_bytes(dir / "transcript.md"), "keep");
    // The profile two folders up survives too: only a plain name inside the folder is ever
    // removed.
    EXPECT_TRUE(fs::exists(dir.parent_path().parent_path() / "profile.md"));
  }
}

TEST_F(StoreCommands, SessionBodyIsKeptAcrossRewrites) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  std::string md = read_bytes(dir / "session.md");
  // Drops the empty body's line end, so the appended notes start right after the closing "---".
  md.pop_back();  // the final line end
  // The body contains a "---" line of its own, so the front matter must end at the first closing
  // line only.
  write_bytes(dir / "session.md", md + "Tutor's notes\n---\nmore\n");
  ok("update_session_status", {{"studentId", sid}, {"sessionId", id}, {"status", "recorded"}});
  ok("write_transcript",
     {{"studentId", sid}, {"sessionId", id}, {"text", "t"}, {"modelUsed", "m"}, {"durationSeconds", 1}});
  // Both rewrites keep the body byte for byte. The transcript write sets the status to transcribed
  // but leaves the session's duration null.
  EXPECT_TRUE(
      read_bytes(dir / "session.md")
          .ends_with("status: transcribed\nduration_seconds: null\n---\nTutor's notes\n---\nmore\n"));
}

TEST_F(StoreCommands, ReadsOfMissingFilesAnswerNull) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  // A record file that does not exist answers null, not an error.
  EXPECT_EQ(call("read_transcript", {{"studentId", sid}, {"sessionId", id}}), testing::ok("null"));
  EXPECT_EQ(call("read_analysis", {{"studentId", sid}, {"sessionId", id}}), testing::ok("null"));
  write_bytes(session_dir(sid, id) / "transcript.md", "not a record file");
  // A file with no front matter also reads as null.
  EXPECT_EQ(call("read_transcript", {{"studentId", sid}, {"sessionId", id}}), testing::ok("null"));
}

// The store's writes never replace a file that is not a regular file once links are followed,
// nor anything on the way to it: the command answers the refusal after the file's path, and the
// session's record stays as it was.
TEST_F(StoreCommands, WritesRefuseFilesThatAreNotRegularFiles) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  const std::string session_before = read_bytes(dir / "session.md");
  const std::string source = audio("take.wav").string();
  const std::pair<std::string, json> writes[] = {
      {"write_transcript",
       {{"studentId", sid},
        {"sessionId", id},
        {"text", "t"},
        {"modelUsed", "m"},
        {"durationSeconds", 1}}},
      {"write_analysis",
       {{"studentId", sid},
        {"sessionId", id},
        {"recap", "r"},
        {"problems", json::array()},
        {"exercises", json::array()},
        {"deepseekModel", "m"}}},
      {"import_recording", {{"studentId", sid}, {"sessionId", id}, {"sourcePath", source}}}};
  for (const auto& [command, args] : writes) {
    // Each write goes to its own file: the transcript, the analysis, or the imported recording's
    // name.
    const std::string name = command == "write_transcript" ? "transcript.md"
                             : command == "write_analysis" ? "analysis.md"
                                                           : "recording.wav";
    for (const test::NotRegularTarget& target : test::not_regular_targets) {
      SCOPED_TRACE(command + " over a " + target.label);
      // Puts a non-regular target, or a link chain leading to one, at the path the command will
      // write.
      ASSERT_TRUE(test::make_target(target, dir / name));
      // Snapshots the chain, so the check after the command proves that nothing along the way was
      // replaced.
      const std::string before = test::describe_chain(dir / name);
      const std::vector<std::string> names = test::names_in(dir);
      // The error is the written path followed by the system's message: EISDIR (21) for a
      // directory and EINVAL (22) for every other kind.
      EXPECT_EQ(error(command, args),
                (dir / name).string() + (test::refusal_of(target) == EISDIR
                                             ? ": Is a directory (os error 21)"
                                             : ": Invalid argument (os error 22)"));
      EXPECT_EQ(test::describe_chain(dir / name), before);
      EXPECT_EQ(test::names_in(dir), names);
      EXPECT_EQ(read_bytes(dir / "session.md"), session_before);
      // Clears the target so the next kind starts from a folder holding only session.md.
      for (const std::string& left : names)
        if (left != "session.md") fs::remove_all(dir / left);
    }
  }
}

// A record file over the size cap is read no further and counts as unreadable: the lists skip
// its folder and go on, read_transcript and read_analysis answer null. The files are sparse
// (valid records, then zero bytes), so even 64 GiB takes no disk.
TEST_F(StoreCommands, RecordFilesOverTheSizeCapAreUnreadable) {
  // Ben's profile is made oversized, so the student listing must keep Ana alone.
  const std::string ana = new_student("Ana");
  const std::string ben = new_student("Ben");
  const std::string kept = new_session(ana, "Kept");
  const std::string big = new_session(ana, "Big");
  const json ids = {{"studentId", ana}, {"sessionId", kept}};
  json transcript = ids, analysis = ids;
  transcript.update({{"text", "t"}, {"modelUsed", "m"}, {"durationSeconds", 1}});
  analysis.update({{"recap", "r"},
                   {"problems", json::array()},
                   {"exercises", json::array()},
                   {"deepseekModel", "m"}});
  ok("write_transcript", transcript);
  ok("write_analysis", analysis);
  fs::path profile;
  // Ben's folder ends with his id, which is how it is found without knowing its slug.
  for (const auto& entry : fs::directory_iterator(data_ / "students"))
    if (entry.path().filename().string().ends_with(ben)) profile = entry.path() / "profile.md";
  const fs::path files[] = {profile, session_dir(ana, big) / "session.md",
                            session_dir(ana, kept) / "transcript.md",
                            session_dir(ana, kept) / "analysis.md"};
  // The first size is one byte over the cap. The second is `64 << 30` bytes, that is 64 GiB.
  for (const off_t size : {off_t(max_record_file_size) + 1, off_t{64} << 30}) {
    SCOPED_TRACE(size);
    // `truncate` lengthens each file with zero bytes, so each valid record is followed by a long
    // zero tail.
    for (const fs::path& file : files) ASSERT_EQ(::truncate(file.c_str(), size), 0) << file;
    const json students = ok("list_students");
    ASSERT_EQ(students.size(), 1u);
    EXPECT_EQ(students[0]["id"], ana);
    // Only the "Big" session's record is oversized, so just "Kept" is listed.
    const json sessions = ok("list_sessions", {{"studentId", ana}});
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["id"], kept);
    // Both of Kept's record files are oversized, so both reads answer null.
    EXPECT_EQ(call("read_transcript", ids), testing::ok("null"));
    EXPECT_EQ(call("read_analysis", ids), testing::ok("null"));
  }
}

TEST_F(StoreCommands, AnalysisRecapComesFromTheFrontMatterOrTheBody) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path file = session_dir(sid, id) / "analysis.md";
  // Only the recap varies between cases. The front matter always has one problem "p", which every
  // case reads back.
  const std::string head = "---\nsession_id: x\ngenerated_at: g\ndeepseek_model: m\n";
  const std::string lists = "problems: [p]\nexercises: []\n---\n";
  struct Case {
    std::string file;
    std::string recap;
  };
  // A front-matter recap with content is answered as written, blanks included, and the body is
  // ignored.
  const Case cases[] = {
      {head + "recap: '  kept blanks '\n" + lists + "## Recap\n\nbody recap\n", "  kept blanks "},
      {head + lists + "## Recap\n\n body recap \n\n## Problems\n\n- p\n", "body recap"},
      {head + "recap: '   '\n" + lists + "## Recap\nto the end\n", "to the end"},
      {head + "recap: ''\n" + lists + "no heading here\n", ""}};
  for (const Case& c : cases) {
    write_bytes(file, c.file);
    const json view = ok("read_analysis", {{"studentId", sid}, {"sessionId", id}});
    EXPECT_EQ(view["recap"], c.recap) << c.file;
    EXPECT_EQ(view["problems"], json({"p"}));
  }
}

TEST_F(StoreCommands, WritesBeforeAMissingSessionFileKeepTheirFile) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  // With session.md gone, the session folder is still found by its name, but the record cannot be
  // read.
  fs::remove(dir / "session.md");
  EXPECT_EQ(error("write_transcript", {{"studentId", sid},
                                       {"sessionId", id},
                                       {"text", "t"},
                                       {"modelUsed", "m"},
                                       {"durationSeconds", 1.5}}),
            "Failed to read session");
  // The transcript is written before session.md is read for the status update, so the file remains
  // despite the error.
  EXPECT_TRUE(fs::exists(dir / "transcript.md"));
  EXPECT_EQ(error("write_analysis", {{"studentId", sid},
                                     {"sessionId", id},
                                     {"recap", "r"},
                                     {"problems", json::array()},
                                     {"exercises", json::array()},
                                     {"deepseekModel", "m"}}),
            "Failed to read session");
  EXPECT_TRUE(fs::exists(dir / "analysis.md"));
  // An update with no recording name reaches the read and fails there.
  EXPECT_EQ(
      error("update_session_status", {{"studentId", sid}, {"sessionId", id}, {"status", "recorded"}}),
      "Failed to read session");
  // The recording name is checked before session.md is read.
  EXPECT_EQ(error("update_session_status", {{"studentId", sid},
                                            {"sessionId", id},
                                            {"status", "recorded"},
                                            {"recordingFile", "../x.wav"}}),
            "Invalid recording file name");
  // The import fails before copying anything, so no recording appears in the folder.
  EXPECT_EQ(error("import_recording",
                  {{"studentId", sid}, {"sessionId", id}, {"sourcePath", audio("a.wav").string()}}),
            "Failed to read session");
  EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"analysis.md", "transcript.md"}));
}

TEST_F(StoreCommands, ImportRefusesOtherTypes) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  // The tail of each refusal message; only the quoted extension changes between cases.
  const std::string tail = "\" \xE2\x80\x94 please choose a .webm, .wav, or .mp3 file";
  // These paths do not exist, so the type check runs before the source is opened. A missing
  // extension, a trailing dot and a name that is only ".wav" are all shown as ".".
  const std::pair<std::string, std::string> cases[] = {{"/music/name", "."},
                                                       {"/music/name.", "."},
                                                       {"/music/.wav", "."},
                                                       {"/music/notes.TXT", ".txt"},
                                                       {"/music/take.Fla\xC4\x8C", ".fla\xC4\x8D"}};
  for (const auto& [path, shown] : cases)
    EXPECT_EQ(error("import_recording", {{"studentId", sid}, {"sessionId", id}, {"sourcePath", path}}),
              "Unsupported file type \"" + shown + tail)
        << path;
  EXPECT_EQ(test::names_in(session_dir(sid, id)), std::vector<std::string>{"session.md"});
  // Sources that are not regular files are refused at once: a pipe is not waited on, a device
  // is not copied without end.
  const fs::path pipe = scratch_.path() / "pipe.wav";
  // A FIFO that nobody writes to: opening it for reading would block, so it is refused first.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A link to a character device: it has no end, so it is refused as not a regular file.
  fs::create_symlink("/dev/zero", scratch_.path() / "zero.mp3");
  fs::create_directory(scratch_.path() / "folder.webm");
  // Each refusal carries the system's message: ENOENT (2) for a missing file, EINVAL (22) for the
  // pipe and the device, EISDIR (21) for a folder.
  const std::pair<std::string, std::string> sources[] = {
      {"missing.wav", "No such file or directory (os error 2)"},
      {"pipe.wav", "Invalid argument (os error 22)"},
      {"zero.mp3", "Invalid argument (os error 22)"},
      {"folder.webm", "Is a directory (os error 21)"}};
  for (const auto& [name, text] : sources)
    EXPECT_EQ(error("import_recording", {{"studentId", sid},
                                         {"sessionId", id},
                                         {"sourcePath", (scratch_.path() / name).string()}}),
              text)
        << name;
  const fs::path dir = session_dir(sid, id);
  EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"session.md"});
  // The session's status is still "created", so no refused import updated the record.
  EXPECT_NE(read_bytes(dir / "session.md").find("status: created\n"), std::string::npos);
}

TEST_F(StoreCommands, ImportReplacesOlderRecordingsAndKeepsTheSameFile) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  const json args = {{"studentId", sid}, {"sessionId", id}};
  auto import = [&](const fs::path& source) {
    json a = args;
    a["sourcePath"] = source.string();
    return ok("import_recording", a);
  };
  import(audio("a.mp3", "mp3 bytes"));
  // Sets a status and duration, so the next import can be seen resetting both.
  ok("update_session_status",
     {{"studentId", sid}, {"sessionId", id}, {"status", "analyzed"}, {"durationSeconds", 9}});
  const json wav = import(audio("b.wav", "wav bytes"));
  EXPECT_EQ(wav["status"], "recorded");
  EXPECT_EQ(wav["duration_seconds"], nullptr);
  // Importing a .wav removes the .mp3 recording, since the session keeps one recording at a time.
  EXPECT_FALSE(fs::exists(dir / "recording.mp3"));
  EXPECT_EQ(read_bytes(dir / "recording.wav"), "wav bytes");
  import(audio("c.wav", "second wav"));
  EXPECT_EQ(read_bytes(dir / "recording.wav"), "second wav");
  // The session's own recording imported again: the file stays whole, the record is updated.
  const json again = import(dir / "recording.wav");
  EXPECT_EQ(again["recording_file"], "recording.wav");
  EXPECT_EQ(read_bytes(dir / "recording.wav"), "second wav");
  // The replaced recording is removed after the answer, off the main thread.
  const std::vector<std::string> left{"recording.wav", "session.md"};
  EXPECT_TRUE(test::eventually([&] { return test::names_in(dir) == left; }));
  EXPECT_EQ(test::names_in(dir), left);
}

// The operation itself sets the replaced recording aside under a temporary name, holding its
// bytes, for the command to remove once it has answered.
TEST_F(StoreCommands, AReplacedRecordingIsSetAsideForRemovalAfterTheAnswer) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  ok("import_recording",
     {{"studentId", sid}, {"sessionId", id}, {"sourcePath", audio("a.wav", "old").string()}});
  // Passing a `SetAside` makes the function report the replaced file instead of removing it, which
  // lets the test inspect it.
  SetAside set_aside;
  const auto record =
      import_recording(*config_, sid, id, audio("b.wav", "new").string(), accept_copy, &set_aside);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->recording_file, "recording.wav");
  ASSERT_EQ(set_aside.size(), 1u);
  EXPECT_EQ(set_aside[0].parent_path(), dir);
  // The replaced file is renamed in place to a hidden temporary name that starts with its own
  // name.
  EXPECT_TRUE(set_aside[0].filename().string().starts_with(".recording.wav.tmp-")) << set_aside[0];
  EXPECT_EQ(read_bytes(set_aside[0]), "old");
  EXPECT_EQ(read_bytes(dir / "recording.wav"), "new");
  // Removal happens on another thread, so the check polls until the file is gone.
  remove_in_background(set_aside);
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(set_aside[0]); }));
  EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"recording.wav", "session.md"}));
}

// A recording of another name that the import replaces is set aside the same way.
TEST_F(StoreCommands, ARecordingOfAnotherNameIsSetAsideTooForRemovalAfterTheAnswer) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  ok("import_recording",
     {{"studentId", sid}, {"sessionId", id}, {"sourcePath", audio("a.mp3", "old mp3").string()}});
  SetAside set_aside;
  const auto record =
      import_recording(*config_, sid, id, audio("b.wav", "new").string(), accept_copy, &set_aside);
  ASSERT_TRUE(record) << record.error();
  ASSERT_EQ(set_aside.size(), 1u);
  // The old .mp3 is set aside under a name that starts with its own name, not with the new
  // recording's name.
  EXPECT_TRUE(set_aside[0].filename().string().starts_with(".recording.mp3.tmp-")) << set_aside[0];
  EXPECT_EQ(read_bytes(set_aside[0]), "old mp3");
  EXPECT_FALSE(fs::exists(dir / "recording.mp3"));
  remove_in_background(set_aside);
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(set_aside[0]); }));
  EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"recording.wav", "session.md"}));
}

// The copy an import made is handed to the check before it replaces anything: for a first
// recording, over one of the same name and over one of another name. A refused copy leaves the
// folder byte for byte as it was (no staged copy left either) and the import answers the check's
// text; an accepted one is the new recording. The check sees the chosen file's bytes inside the
// session folder, under the recording's own name (the sidecar reads audio files by their
// extension), in a folder of the recording's temporary name.
TEST_F(StoreCommands, OnlyACheckedCopyReplacesTheRecording) {
  struct Case {
    const char* what;
    const char* previous;  // the chosen file imported first, or nothing
  };
  // Each case is run twice, once with a refusing check and once with an accepting one.
  const Case cases[] = {{"first recording", nullptr},
                        {"over one of the same name", "old.wav"},
                        {"over one of another name", "old.mp3"}};
  for (const Case& c : cases) {
    for (const bool accepted : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (accepted ? ", accepted" : ", refused"));
      // A fresh student and session for each pass, so the passes cannot see each other's files.
      const std::string sid = new_student();
      const std::string id = new_session(sid);
      const fs::path dir = session_dir(sid, id);
      if (c.previous) {
        // The earlier recording is imported directly with `accept_copy`, so the sidecar is not
        // involved in the setup.
        ASSERT_TRUE(
            import_recording(*config_, sid, id, audio(c.previous, "old take").string(), accept_copy));
        // Names the earlier recording in the record under its stored name: "old.mp3" gives ".mp3",
        // and `substr(1)` gives "mp3".
        ok("update_session_status",
           {{"studentId", sid},
            {"sessionId", id},
            {"status", "analyzed"},
            {"recordingFile",
             std::string("recording.") + fs::path(c.previous).extension().string().substr(1)},
            {"durationSeconds", 3}});
        write_bytes(dir / "transcript.md", "kept");
      }
      // The state before the import, against which a refused import is compared.
      const auto before = test::folder_state(dir);
      std::vector<std::pair<fs::path, std::string>> checked;
      // Keeps each path and its bytes at call time, since the copy may be moved or removed once
      // the check returns.
      const CheckCopy check = [&](const fs::path& copy) -> Result<void> {
        checked.emplace_back(copy, read_bytes(copy));
        if (accepted) return {};
        return std::unexpected(std::string("refused by the check"));
      };
      SetAside set_aside;
      const auto imported =
          import_recording(*config_, sid, id, audio("new.wav", "new take").string(), check, &set_aside);
      ASSERT_EQ(checked.size(), 1u);
      EXPECT_EQ(checked[0].second, "new take");
      EXPECT_EQ(checked[0].first.filename(), "recording.wav");
      // The copy sits two levels down: in a hidden folder inside the session folder, under the
      // final recording name.
      EXPECT_EQ(checked[0].first.parent_path().parent_path(), dir);
      EXPECT_TRUE(checked[0].first.parent_path().filename().string().starts_with(".recording.wav.tmp-"))
          << checked[0].first;
      if (accepted) {
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ(imported->recording_file, "recording.wav");
        EXPECT_EQ(read_bytes(dir / "recording.wav"), "new take");
        remove_in_background(set_aside);
        std::vector<std::string> left{"recording.wav", "session.md"};
        // The transcript written during setup is untouched by the import.
        if (c.previous) left.insert(left.end(), "transcript.md");
        EXPECT_TRUE(test::eventually([&] { return test::names_in(dir) == left; }));
        EXPECT_EQ(test::names_in(dir), left);
      } else {
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error(), "refused by the check");
        // A refused copy sets nothing aside, so nothing can be removed later.
        EXPECT_TRUE(set_aside.empty());
        EXPECT_EQ(test::folder_state(dir), before);
      }
    }
  }
}

// Through the command, the sidecar measures the copy. One it cannot read (the chosen file
// changed after the page measured it), no sidecar, or one that has ended: the import is refused
// in words that name the chosen file, and the session keeps its recording and its record.
TEST_F(StoreCommands, AnImportIsRefusedWhenTheSidecarDoesNotMeasureItsCopy) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  const json args = {{"studentId", sid}, {"sessionId", id}};
  json first = args;
  first["sourcePath"] = audio("first.wav", "first take").string();
  ok("import_recording", first);
  // The import asked the sidecar exactly once, about the staged copy, not about the chosen file.
  ASSERT_EQ(stand_in_.asked().size(), 1u);
  EXPECT_EQ(fs::path(stand_in_.asked()[0]).parent_path().parent_path(), dir);
  EXPECT_EQ(fs::path(stand_in_.asked()[0]).filename(), "recording.wav");
  // Waits until only recording.wav and session.md are left, so the next snapshot is stable.
  EXPECT_TRUE(test::eventually([&] { return test::names_in(dir).size() == 2; }));

  // Begins with "not audio", so the sidecar's handler refuses the copy made from it.
  const fs::path chosen = audio("changed.wav", "not audio");
  json changed = args;
  changed["sourcePath"] = chosen.string();
  const std::string not_checked =
      "Nothing was imported: the recording service could not check " + chosen.string();
  // An ended sidecar: its port no longer answers.
  const std::uint16_t ended_port = [] {
    StandInSidecar ended;
    return ended.port();
  }();
  struct Case {
    const char* what;
    std::optional<std::uint16_t> port;
    std::string error;
  };
  // The sidecar's detail is passed on, with the store's clause added. With no sidecar or an ended
  // one, only the store's message is left.
  const Case cases[] = {{"a copy the sidecar refuses", stand_in_.port(),
                         "Unreadable or unsupported audio file: " + chosen.string() +
                             " (it may have changed while it was copied; nothing was imported)"},
                        {"no sidecar", std::nullopt, not_checked},
                        {"an ended sidecar", ended_port, not_checked}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sidecar without `set_port` has no port at all.
    auto sidecar = std::make_shared<sidecar_supervisor::SidecarState>();
    if (c.port) sidecar->set_port(*c.port);
    // Rebuilt so that only this case's sidecar is managed. `config_` is shared, so the data folder
    // stays the same.
    state_ = std::make_shared<shell::ManagedState>();
    state_->manage(config_);
    state_->manage(sidecar);
    const auto before = test::folder_state(dir);
    EXPECT_EQ(error("import_recording", changed), c.error);
    // A refused import leaves the folder exactly as it was, with no staged folder left behind.
    EXPECT_EQ(test::folder_state(dir), before);
    EXPECT_EQ(read_bytes(dir / "recording.wav"), "first take");
  }
}

// An import into a session whose record may not be rewritten (read-only session.md) is refused
// before any recording is touched: the old recording stays, nothing is set aside. Root writes
// through any permission, so this runs in a child that first becomes "nobody".
void import_into_read_only_session() {
  // Each `check` call reports its message when the condition is false. The body runs in the child
  // that `run_as_nobody` starts.
  test::run_as_nobody([](const test::Check& check) {
    test::ScratchDir scratch;
    // A plain `ConfigState` is enough, because the store functions are called directly and no
    // sidecar is asked.
    const config::ConfigState state(config::AppConfig{(scratch.path() / "data").string(), {}, {}});
    const auto student = create_student(state, "Ana");
    check(student.has_value(), "no student");
    const auto session = create_session(state, student ? student->id : "", "Algebra");
    check(session.has_value(), "no session to import into");
    if (student && session) {
      const fs::path old_source = scratch.path() / "old.wav";
      const fs::path new_source = scratch.path() / "new.wav";
      write_bytes(old_source, "old recording");
      write_bytes(new_source, "new recording");
      check(import_recording(state, student->id, session->id, old_source.string(), accept_copy)
                .has_value(),
            "first import failed");
      const auto dir = find_session_dir(state, student->id, session->id);
      check(dir.has_value(), "no session folder");
      if (dir) {
        ::chmod((fs::path(*dir) / "session.md").c_str(), 0444);
        const std::string record_before = read_bytes(fs::path(*dir) / "session.md");
        SetAside set_aside;
        const auto refused = import_recording(state, student->id, session->id, new_source.string(),
                                              accept_copy, &set_aside);
        // The permission error, 13, is the answer, so the record is checked before any recording
        // moves.
        check(!refused && refused.error() == "Permission denied (os error 13)",
              "the import was not refused");
        check(set_aside.empty(), "a recording was set aside for removal");
        check(read_bytes(fs::path(*dir) / "recording.wav") == "old recording",
              "the old recording was replaced");
        check(read_bytes(fs::path(*dir) / "session.md") == record_before, "the record changed");
        check(test::names_in(*dir) == std::vector<std::string>{"recording.wav", "session.md"},
              "a file was left");
      }
    }
  });
}

TEST(StoreImport, ARecordThatMayNotBeRewrittenRefusesTheImportBeforeAnythingIsTouched) {
  // The death-test child must exit with status 0. The empty pattern accepts any error output.
  EXPECT_EXIT(import_into_read_only_session(), ::testing::ExitedWithCode(0), "");
}

// A profile whose front matter holds a line separator and every string of four hexadecimal
// digits leaves no stand-in for the separator: it reads as no record, at once (the reader once
// spun on it for days), and the good student beside it is listed.
TEST_F(StoreCommands, AFrontMatterThatLeavesNoStandInIsNoRecord) {
  const json good = ok("create_student", {{"name", "Ana"}});
  const fs::path folder = data_ / "students" / "ben__abcdef";
  fs::create_directories(folder / "sessions");
  // The name contains a line separator character, which the reader must handle specially in simple
  // front matter.
  const std::string head =
      "---\nid: abcdef\nname: Ben\xE2\x80\xA8\ncreated_at: 2025-03-04T15:07:42+00:00\n";
  write_bytes(folder / "profile.md",
              head + "note: " + test::every_hex_quadruple().substr(0, 4000) + "\n---\n\n");
  // With unused strings left, Ben's profile still reads, and both students are listed.
  ASSERT_EQ(ok("list_students").size(), 2u);  // with stand-ins left, the separator reads
  // Now every four-digit string appears, so Ben's profile reads as no record, and only Ana is
  // listed.
  write_bytes(folder / "profile.md", head + "note: " + test::every_hex_quadruple() + "\n---\n\n");
  EXPECT_EQ(ok("list_students"), json::array({good}));
}

// A NUL in a text that becomes a path (the system would read it cut short) is refused before
// anything is touched.
TEST_F(StoreCommands, ANulInAPathIsRefusedBeforeAnythingIsTouched) {
  // `set_data_dir` is called below, and the home folder keeps that write inside the test.
  testing::TempHome home;  // set_data_dir writes config.json there
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  const std::string session_before = read_bytes(dir / "session.md");
  // The three-argument constructor keeps the NUL. The text after it ends in ".wav", so a cut text
  // would look like a valid audio path.
  const std::string nul_wav("\0.wav", 5);
  const std::string invalid = "Invalid argument (os error 22)";

  // sourcePath: another file, or the session's own recording, behind a ".wav" after the NUL.
  EXPECT_EQ(
      error("import_recording", {{"studentId", sid},
                                 {"sessionId", id},
                                 {"sourcePath", audio("notes.txt", "not audio").string() + nul_wav}}),
      invalid);
  // Even when the text before the NUL names the session's own recording, the import refuses at
  // once and leaves "kept" where it is.
  write_bytes(dir / "recording.wav", "kept");
  EXPECT_EQ(error("import_recording", {{"studentId", sid},
                                       {"sessionId", id},
                                       {"sourcePath", (dir / "recording.wav").string() + nul_wav}}),
            invalid);
  EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"recording.wav", "session.md"}));
  EXPECT_EQ(read_bytes(dir / "session.md"), session_before);
  fs::remove(dir / "recording.wav");

  // Identifiers: only ever compared with listed names, so one with a NUL finds nothing.
  const std::string nul_sid = sid + std::string("\0", 1), nul_id = id + std::string("\0", 1);
  // One argument set that serves every command; each command reads the keys it needs.
  const json record_args = {
      {"status", "recorded"},       {"text", "t"},          {"modelUsed", "m"},
      {"durationSeconds", 1},       {"recap", "r"},         {"problems", json::array()},
      {"exercises", json::array()}, {"deepseekModel", "m"}, {"sourcePath", audio("a.wav").string()}};
  for (const char* command :
       {"delete_session", "get_session_dir", "update_session_status", "write_transcript",
        "write_analysis", "read_transcript", "read_analysis", "import_recording"}) {
    // A NUL added to either id, one at a time. Identifiers are only compared with folder names, so
    // neither matches.
    for (const auto& [student, session] : {std::pair{nul_sid, id}, std::pair{sid, nul_id}}) {
      json args = record_args;
      args["studentId"] = student;
      args["sessionId"] = session;
      EXPECT_EQ(error(command, args), "Session not found") << command;
    }
  }
  for (const char* command : {"list_sessions", "delete_student", "create_session"})
    EXPECT_EQ(error(command, {{"studentId", nul_sid}, {"topic", "t"}}), "Student not found") << command;
  EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"session.md"});
  EXPECT_EQ(read_bytes(dir / "session.md"), session_before);

  // dataDir: stored as given and answered with null, but the store never works in the folder
  // that the text names up to its NUL.
  const std::string cut = data_.string() + std::string("\0/elsewhere", 11);
  // The NUL-holding folder is accepted and stored exactly as given.
  EXPECT_EQ(call("set_data_dir", {{"dataDir", cut}}), testing::ok("null"));
  EXPECT_EQ(config_->data_dir(), cut);
  // Commands that work in the data folder itself refuse with EINVAL, not with the folder the text
  // names before the NUL.
  EXPECT_EQ(error("list_students"), invalid);
  EXPECT_EQ(error("create_student", {{"name", "Ben"}}), invalid);
  // Lookups inside the data folder find nothing, so they answer "not found".
  EXPECT_EQ(error("list_sessions", {{"studentId", sid}}), "Student not found");
  EXPECT_EQ(error("create_session", {{"studentId", sid}, {"topic", "t"}}), "Student not found");
  EXPECT_EQ(error("delete_student", {{"studentId", sid}}), "Student not found");
  EXPECT_EQ(error("import_recording",
                  {{"studentId", sid}, {"sessionId", id}, {"sourcePath", audio("a.wav").string()}}),
            "Session not found");
  // Nothing new appeared in the real data folder under any of these commands.
  EXPECT_EQ(test::names_in(data_ / "students"), std::vector<std::string>{"ana__" + sid});
  EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"session.md"});
  EXPECT_EQ(read_bytes(dir / "session.md"), session_before);
}

// Temporary files that killed writes left in a session folder go at its next record write or
// import; every other name stays, and so do the temporaries of a process that still runs.
TEST_F(StoreCommands, TheNextWriteInASessionFolderRemovesStaleTemporaries) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  const std::string dead = std::to_string(test::ended_process_id());
  // A stale name is a dot, a record or recording name, ".tmp-", the id of a process that has
  // ended, a counter, and eight lower-case hex digits.
  const std::vector<std::string> stale = {
      ".recording.wav.tmp-" + dead + "-0-0123abcd", ".recording.webm.tmp-" + dead + "-17-ffffffff",
      ".session.md.tmp-" + dead + "-3-00000000", ".transcript.md.tmp-" + dead + "-1-a1b2c3d4",
      ".analysis.md.tmp-" + dead + "-2-9f9f9f9f"};
  // Each kept name breaks one rule: process 1 still runs, an unknown file, no leading dot, a
  // non-hex digit, upper case, an added suffix, seven digits, a non-numeric counter, an empty
  // process id, another pattern, a plain file.
  const std::vector<std::string> kept = {".session.md.tmp-1-0-0123abcd",  // process 1 runs
                                         ".notes.md.tmp-" + dead + "-0-0123abcd",
                                         "session.md.tmp-" + dead + "-0-0123abcd",
                                         ".session.md.tmp-" + dead + "-0-0123abcg",
                                         ".session.md.tmp-" + dead + "-0-0123ABCD",
                                         ".session.md.tmp-" + dead + "-0-0123abcd.bak",
                                         ".session.md.tmp-" + dead + "-0-0123abc",
                                         ".session.md.tmp-" + dead + "-x-0123abcd",
                                         ".session.md.tmp--0-0123abcd",
                                         ".config.json.A1b2C3",
                                         "take.wav"};
  // A folder under a recording's temporary name is an import's staged copy; any other stays.
  const std::string stale_folder = ".recording.mp3.tmp-" + dead + "-0-0123abcd";
  const std::string folder_name = ".session.md.tmp-" + dead + "-0-0123abcd";
  const std::vector<std::pair<std::string, json>> writes = {
      {"update_session_status", {{"status", "checked"}}},
      {"write_transcript", {{"text", "t"}, {"modelUsed", "m"}, {"durationSeconds", 1}}},
      {"import_recording", {{"sourcePath", audio("a.wav").string()}}}};
  for (const auto& [command, extra] : writes) {
    // Refilled on every pass, because the previous command removed the stale ones.
    for (const std::string& name : stale) write_bytes(dir / name, "partial");
    for (const std::string& name : kept) write_bytes(dir / name, "someone else's");
    // A folder that has a record's temporary name stays, since only files with such names are
    // cleared.
    fs::create_directories(dir / folder_name);
    fs::create_directories(dir / stale_folder);
    write_bytes(dir / stale_folder / "recording.mp3", "partial");
    json args = extra;
    args["studentId"] = sid;
    args["sessionId"] = id;
    // Each command kind must clean up on its own, without help from the commands before it.
    ok(command, args);
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << command << " " << name;
    for (const std::string& name : kept)
      EXPECT_EQ(read_bytes(dir / name), "someone else's") << command << " " << name;
    EXPECT_TRUE(fs::is_directory(dir / folder_name)) << command;
    // Only the import's own clean-up knows such folders (and the store's at start).
    EXPECT_EQ(fs::exists(dir / stale_folder), command != "import_recording") << command;
  }
}

TEST_F(StoreCommands, ACopyThatFailsHalfWayLeavesEverythingAsItWas) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const fs::path dir = session_dir(sid, id);
  // 300 KiB, well below the 1 MiB limit, so the first import succeeds.
  const std::string old_bytes(std::size_t{300} * 1024, 'o');
  ok("import_recording",
     {{"studentId", sid}, {"sessionId", id}, {"sourcePath", audio("old.wav", old_bytes).string()}});
  const std::string session_before = read_bytes(dir / "session.md");
  // 4 MiB under a 1 MiB file-size limit, so the copy fails part-way.
  const fs::path big = audio("big.WAV", std::string(std::size_t{4} * 1024 * 1024, 'n'));
  {
    // While the limit holds, a write past 1 MiB fails with EFBIG (27). The limit ends at the close
    // of the block.
    test::FileSizeLimit limit(rlim_t{1024} * 1024);
    EXPECT_EQ(
        error("import_recording", {{"studentId", sid}, {"sessionId", id}, {"sourcePath", big.string()}}),
        "File too large (os error 27)");
  }
  // The old recording, which has the same name, is intact.
  EXPECT_EQ(read_bytes(dir / "recording.wav"), old_bytes);
  EXPECT_EQ(read_bytes(dir / "session.md"), session_before);
  // The partial copy was removed, so the folder holds only what it held before.
  EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"recording.wav", "session.md"}));
}

TEST_F(StoreCommands, SessionDirKeepsTheDataFolderAsWritten) {
  // The data folder is given with a trailing slash.
  use_data_dir(data_.string() + "/");
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  const std::string path = ok("get_session_dir", {{"studentId", sid}, {"sessionId", id}});
  // Joining paths gives ".../data/students/..." with a single slash.
  EXPECT_TRUE(path.starts_with(data_.string() + "/students/ana__" + sid + "/sessions/")) << path;
  EXPECT_TRUE(path.ends_with("__algebra__" + id)) << path;
  // Points at a folder that does not exist, so the same ids find nothing.
  use_data_dir((scratch_.path() / "nowhere").string());
  EXPECT_EQ(error("get_session_dir", {{"studentId", sid}, {"sessionId", id}}), "Session not found");
}

TEST_F(StoreCommands, MissingSessionsFolderIsCreatedByTheList) {
  const std::string sid = new_student();
  const fs::path sessions = data_ / "students" / ("ana__" + sid) / "sessions";
  // `fs::remove` succeeds because the sessions folder is empty.
  fs::remove(sessions);
  EXPECT_EQ(ok("list_sessions", {{"studentId", sid}}), json::array());
  // The listing recreated the missing folder and answered an empty list rather than an error.
  EXPECT_TRUE(fs::is_directory(sessions));
}

TEST_F(StoreCommands, EmptyListsRoundTrip) {
  const std::string sid = new_student();
  const std::string id = new_session(sid);
  ok("write_analysis", {{"studentId", sid},
                        {"sessionId", id},
                        {"recap", "r"},
                        {"problems", json::array()},
                        {"exercises", json::array()},
                        {"deepseekModel", "m"}});
  const std::string file = read_bytes(session_dir(sid, id) / "analysis.md");
  // Empty lists are written as "[]" in the front matter, with empty body sections.
  EXPECT_TRUE(
      file.ends_with("problems: []\nexercises: []\n---\n## Recap\n\nr\n\n## Problems\n\n\n## Suggested "
                     "Exercises\n\n\n"))
      << file;
  const json view = ok("read_analysis", {{"studentId", sid}, {"sessionId", id}});
  // Both empty lists read back as arrays, not as null.
  EXPECT_EQ(view["problems"], json::array());
  EXPECT_EQ(view["exercises"], json::array());
}

}  // namespace
}  // namespace quillbay::markdown_store
