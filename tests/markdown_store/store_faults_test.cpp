// The store under faults: writes killed half-way (the system-call seam kills a child process at
// a chosen call), deletions that fail part of the way, and the order in which an import puts
// its copy on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "../support/syscall_seam.hpp"
#include "config/app_config.hpp"
#include "markdown_store/layout.hpp"
#include "markdown_store/store.hpp"
#include "test_files.hpp"

namespace quillbay::markdown_store {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

class StoreFaults : public ::testing::Test {
 protected:
  fs::path students() const { return data_ / "students"; }

  // The names in `folder` that are not hidden, and those that are.
  static std::vector<std::string> shown_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : test::names_in(folder))
      if (!name.starts_with('.')) names.push_back(name);
    return names;
  }
  static std::vector<std::string> hidden_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : test::names_in(folder))
      if (name.starts_with('.')) names.push_back(name);
    return names;
  }

  test::ScratchDir scratch_;
  fs::path data_ = scratch_.path() / "data";
  config::ConfigState state_{config::AppConfig{data_.string(), {}, {}}};
};

// A creation killed at each step of its write, for students and for sessions: the folder
// appears whole or not at all, no list shows a half-built one meanwhile, and the next creation
// beside it clears what the killed one left.
TEST_F(StoreFaults, ACreationKilledAtAnyStepLeavesNothingThatStays) {
  const auto student = create_student(state_, "Ana");
  ASSERT_TRUE(student);
  const fs::path sessions = *find_student_dir(state_, student->id) / "sessions";
  struct Case {
    std::string what;
    std::function<void()> create;
    fs::path folder;  // where the records' folders are
    std::string record;
    std::function<std::size_t()> listed;
  };
  const Case cases[] = {
      {"student", [&] { (void)create_student(state_, "Ben"); }, students(), "profile.md",
       [&] { return list_students(state_).value().size(); }},
      {"session", [&] { (void)create_session(state_, student->id, "Algebra"); }, sessions, "session.md",
       [&] { return list_sessions(state_, student->id).value().size(); }},
  };
  for (const Case& c : cases) {
    const test::seam::KillPoint points[] = {
        {"fsync", "/." + c.record + ".tmp-"},
        {"rename", "/" + c.record, /*after=*/true},
        {"rename-noreplace", c.folder.string() + "/"},
    };
    // Every folder a list could show is whole, and the list shows exactly those.
    const auto expect_only_whole_folders = [&](const std::string& when) {
      const std::vector<std::string> shown = shown_names(c.folder);
      for (const std::string& name : shown)
        EXPECT_TRUE(fs::is_regular_file(c.folder / name / c.record)) << when << ": " << name;
      EXPECT_EQ(c.listed(), shown.size()) << when;
    };
    for (const test::seam::KillPoint& point : points) {
      const std::string when = c.what + ", killed at " + point.call + " " + point.containing +
                               (point.after ? " (after)" : "");
      EXPECT_TRUE(test::seam::killed_at(point, c.create)) << "not " << when;
      expect_only_whole_folders(when);
      c.create();
      expect_only_whole_folders(when + ", then created again");
      EXPECT_EQ(hidden_names(c.folder), std::vector<std::string>{}) << when << ", then created again";
    }
  }
  for (const auto& entry : fs::directory_iterator(students()))
    EXPECT_TRUE(fs::is_directory(entry.path() / "sessions")) << entry.path();
}

// A temporary of a process that still runs (another instance's write in flight) is never
// removed by a creation beside it.
TEST_F(StoreFaults, ACreationLeavesTheTemporariesOfRunningProcessesAlone) {
  ASSERT_TRUE(list_students(state_));
  std::optional<test::RunningProcess> running(std::in_place);
  const std::string live_folder = ".ana__abcdef.tmp-" + std::to_string(running->id()) + "-0-0123abcd";
  fs::create_directories(students() / live_folder / "sessions");
  write_bytes(students() / live_folder / "profile.md", "being written");
  ASSERT_TRUE(create_student(state_, "Ben"));
  EXPECT_EQ(read_bytes(students() / live_folder / "profile.md"), "being written");
  running.reset();  // the process ends: now its temporary is stale
  ASSERT_TRUE(create_student(state_, "Cy"));
  EXPECT_FALSE(fs::exists(students() / live_folder));
}

// The clean-up at start reaches every folder of the store: temporaries of ended processes go,
// those of running ones and every other name stay.
TEST_F(StoreFaults, TheCleanUpAtStartRemovesWhatEndedProcessesLeftEverywhere) {
  const auto student = create_student(state_, "Ana");
  ASSERT_TRUE(student);
  const auto session = create_session(state_, student->id, "Algebra");
  ASSERT_TRUE(session);
  const fs::path student_dir = *find_student_dir(state_, student->id);
  const fs::path session_dir = *find_session_dir(state_, student->id, session->id);
  const std::string dead = "-" + std::to_string(test::ended_process_id()) + "-0-0123abcd";
  const std::string live = "-" + std::to_string(::getpid()) + "-0-0123abcd";
  const std::vector<fs::path> stale_files = {student_dir / (".profile.md.tmp" + dead),
                                             session_dir / (".session.md.tmp" + dead),
                                             session_dir / (".recording.wav.tmp" + dead)};
  const std::vector<fs::path> stale_folders = {
      students() / (".ben__123456.tmp" + dead),
      student_dir / "sessions" / (".2025-01-01T00-00__t__aaaaaa.tmp" + dead)};
  const std::vector<fs::path> kept = {session_dir / (".recording.wav.tmp" + live),
                                      session_dir / (".notes.md.tmp" + dead), session_dir / "take.wav",
                                      students() / (".cy__654321.tmp" + live)};
  for (const fs::path& file : stale_files) write_bytes(file, "partial");
  for (const fs::path& folder : stale_folders) {
    fs::create_directories(folder / "sessions");
    write_bytes(folder / "profile.md", "partial");
  }
  for (const fs::path& path : kept) write_bytes(path, "kept");

  remove_abandoned_temporaries(students());
  for (const fs::path& path : stale_files) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : stale_folders) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_EQ(read_bytes(path), "kept") << path;
  EXPECT_EQ(list_students(state_)->size(), 1u);
  EXPECT_EQ(list_sessions(state_, student->id)->size(), 1u);
}

// An import puts its copy on disk before it takes the place of the previous recording: the
// copy is flushed, then renamed (or swapped) into place, then the folder is flushed. Without
// the first flush a power cut could leave an empty new file with the old one gone.
TEST_F(StoreFaults, AnImportFlushesItsCopyBeforeItTakesThePlaceOfTheOldOne) {
  const auto student = create_student(state_, "Ana");
  ASSERT_TRUE(student);
  const auto session = create_session(state_, student->id, "Algebra");
  ASSERT_TRUE(session);
  const fs::path dir = fs::canonical(*find_session_dir(state_, student->id, session->id));
  const fs::path first = scratch_.path() / "first.wav", second = scratch_.path() / "second.wav";
  write_bytes(first, "first take");
  write_bytes(second, "second take");
  for (const fs::path& source : {first, second}) {  // a new recording, then one replaced
    test::seam::start_recording();
    const auto imported = import_recording(state_, student->id, session->id, source.string(),
                                           [](const fs::path&) -> Result<void> { return {}; });
    const std::vector<std::string> calls = test::seam::stop_recording();
    ASSERT_TRUE(imported) << imported.error();
    const auto find = [&](auto&& holds) {
      return std::find_if(calls.begin(), calls.end(), holds) - calls.begin();
    };
    const auto copy_flushed = find([&](const std::string& c) {
      return c.starts_with("fsync " + (dir / ".recording.wav.tmp-").string());
    });
    const auto put_in_place = find([&](const std::string& c) {
      return (c.starts_with("rename ") || c.starts_with("exchange ")) &&
             c.ends_with((dir / "recording.wav").string());
    });
    const std::string told = ::testing::PrintToString(calls);
    ASSERT_LT(put_in_place, static_cast<long>(calls.size())) << told;
    EXPECT_LT(copy_flushed, put_in_place) << source << ": " << told;
    // The folder is flushed after the copy took its place (the record's own write follows).
    bool folder_flushed_after = false;
    for (std::size_t i = static_cast<std::size_t>(put_in_place) + 1; i < calls.size(); ++i)
      folder_flushed_after = folder_flushed_after || calls[i] == "fsync " + dir.string();
    EXPECT_TRUE(folder_flushed_after) << source << ": " << told;
    EXPECT_EQ(read_bytes(dir / "recording.wav"), read_bytes(source));
  }
}

// An import killed while its copy is being checked leaves the session as it was, the staged
// copy aside in a folder of a temporary name, which the clean-up at the next start removes.
TEST_F(StoreFaults, AnImportKilledWhileItsCopyIsCheckedLeavesTheSessionAsItWas) {
  const auto student = create_student(state_, "Ana");
  ASSERT_TRUE(student);
  const auto session = create_session(state_, student->id, "Algebra");
  ASSERT_TRUE(session);
  const fs::path dir = *find_session_dir(state_, student->id, session->id);
  const fs::path old_take = scratch_.path() / "old.wav", new_take = scratch_.path() / "new.wav";
  write_bytes(old_take, "old take");
  write_bytes(new_take, "new take");
  ASSERT_TRUE(import_recording(state_, student->id, session->id, old_take.string(),
                               [](const fs::path&) -> Result<void> { return {}; }));
  const std::vector<std::string> before = shown_names(dir);
  const std::string record = read_bytes(dir / "session.md");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)import_recording(state_, student->id, session->id, new_take.string(),
                           [](const fs::path&) -> Result<void> {
                             ::kill(::getpid(), SIGKILL);
                             return {};
                           });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(shown_names(dir), before);
  EXPECT_EQ(read_bytes(dir / "recording.wav"), "old take");
  EXPECT_EQ(read_bytes(dir / "session.md"), record);
  const std::vector<std::string> staged = hidden_names(dir);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(read_bytes(dir / staged[0] / "recording.wav"), "new take");
  remove_abandoned_temporaries(students());
  EXPECT_EQ(hidden_names(dir), std::vector<std::string>{});
  EXPECT_EQ(read_bytes(dir / "recording.wav"), "old take");
}

// A deletion that fails part of the way leaves the student or session listed, with its record
// whole, so that another try can finish it: the record files go last, and nothing goes when
// the folder itself cannot be taken out of its parent. Root removes through any permission, so
// each case runs in a child that first becomes "nobody".
struct DeletionCase {
  const char* name;
  // Makes the deletion fail: given the student's folder and the session's.
  void (*block)(const fs::path& student, const fs::path& session);
  void (*unblock)(const fs::path& student, const fs::path& session);
  bool delete_session;  // else the whole student
  bool session_kept;    // the session still listed after the failed deletion
};

void deletion_scenario(const DeletionCase& c) {
  test::run_as_nobody([&](const test::Check& check) {
    test::ScratchDir scratch;
    const config::ConfigState state(config::AppConfig{(scratch.path() / "data").string(), {}, {}});
    const auto student = create_student(state, "Ana");
    check(student.has_value(), "no student");
    if (!student) return;
    const auto session = create_session(state, student->id, "Algebra");
    const auto other = create_session(state, student->id, "Geometry");
    check(session && other, "no sessions");
    if (!session || !other) return;
    const fs::path student_dir = *find_student_dir(state, student->id);
    const fs::path session_dir = *find_session_dir(state, student->id, session->id);
    write_bytes(session_dir / "recording.wav", "audio");
    const std::string record_before = read_bytes(session_dir / "session.md");

    c.block(student_dir, session_dir);
    const auto failed = c.delete_session ? delete_session(state, student->id, session->id)
                                         : delete_student(state, student->id);
    check(!failed && failed.error() == "Permission denied (os error 13)", "the deletion did not fail");
    const auto students = list_students(state);
    check(students && students->size() == 1, "the student is no longer listed");
    const auto sessions = list_sessions(state, student->id);
    const bool listed =
        sessions && std::any_of(sessions->begin(), sessions->end(),
                                [&](const SessionRecord& s) { return s.id == session->id; });
    check(listed == c.session_kept,
          c.session_kept ? "the session is no longer listed" : "the session stayed");
    if (c.session_kept)
      check(read_bytes(session_dir / "session.md") == record_before, "the session's record changed");

    c.unblock(student_dir, session_dir);
    const auto again = c.delete_session ? delete_session(state, student->id, session->id)
                                        : delete_student(state, student->id);
    check(again.has_value(), "another try did not finish the deletion");
    check(!fs::exists(c.delete_session ? session_dir : student_dir), "the folder stayed");
  });
}

const DeletionCase deletion_cases[] = {
    {"students folder read-only",
     [](const fs::path& st, const fs::path&) { ::chmod(st.parent_path().c_str(), 0555); },
     [](const fs::path& st, const fs::path&) { ::chmod(st.parent_path().c_str(), 0755); }, false, true},
    {"a session read-only", [](const fs::path&, const fs::path& se) { ::chmod(se.c_str(), 0555); },
     [](const fs::path&, const fs::path& se) { ::chmod(se.c_str(), 0755); }, false, true},
    {"sessions folder read-only",
     [](const fs::path&, const fs::path& se) { ::chmod(se.parent_path().c_str(), 0555); },
     [](const fs::path&, const fs::path& se) { ::chmod(se.parent_path().c_str(), 0755); }, true, true},
    {"a folder in the session that cannot be emptied",
     [](const fs::path&, const fs::path& se) {
       fs::create_directory(se / "notes");
       write_bytes(se / "notes" / "page.txt", "note");
       ::chmod((se / "notes").c_str(), 0555);
     },
     [](const fs::path&, const fs::path& se) { ::chmod((se / "notes").c_str(), 0755); }, true, true},
};

void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.name; }

class StoreDeletion : public ::testing::TestWithParam<DeletionCase> {};

TEST_P(StoreDeletion, AFailedDeletionLeavesTheRecordListedForAnotherTry) {
  EXPECT_EXIT(deletion_scenario(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreDeletion, ::testing::ValuesIn(deletion_cases),
                         [](const ::testing::TestParamInfo<DeletionCase>& c) {
                           std::string name;
                           for (const char* p = c.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace quillbay::markdown_store
