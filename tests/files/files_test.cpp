#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "../markdown_store/test_files.hpp"
#include "../support/syscall_seam.hpp"

namespace quillbay::files {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::ScratchDir;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The mode: given, else an existing file's, else 0666 less the umask.
TEST(ReplaceFile, GivesOrKeepsTheModeAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const fs::path given = dir.path() / "given", kept = dir.path() / "kept";
  const fs::path fresh = dir.path() / "fresh";
  test::write_bytes(given, "old");
  ::chmod(given.c_str(), 0644);
  test::write_bytes(kept, "old");
  ::chmod(kept.c_str(), 0640);
  const mode_t umask_now = ::umask(022);
  ASSERT_TRUE(replace_file(given, "new given", {.mode = 0600}));
  ASSERT_TRUE(replace_file(kept, "new kept", {}));
  ASSERT_TRUE(replace_file(fresh, "new fresh", {}));
  ::umask(umask_now);
  EXPECT_EQ(read_bytes(given), "new given");
  EXPECT_EQ(mode_of(given), 0600u);
  EXPECT_EQ(read_bytes(kept), "new kept");
  EXPECT_EQ(mode_of(kept), 0640u);
  EXPECT_EQ(read_bytes(fresh), "new fresh");
  EXPECT_EQ(mode_of(fresh), 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// A target that is not a regular file once its links are followed (a FIFO, a socket, a folder)
// is never replaced, nor is anything on the way to it: the write fails with EISDIR for a folder
// and EINVAL for any other kind, and no temporary stays.
TEST(ReplaceFile, RefusesATargetThatIsNotARegularFile) {
  for (const test::NotRegularTarget& target : test::not_regular_targets) {
    SCOPED_TRACE(target.label);
    ScratchDir dir;
    const fs::path path = dir.path() / "config.json";
    ASSERT_TRUE(test::make_target(target, path));
    const std::string before = test::describe_chain(path);
    const std::vector<std::string> names = test::names_in(dir.path());
    const auto mode = replaceable_mode(resolve_links(path));
    ASSERT_FALSE(mode);
    EXPECT_EQ(mode.error(), test::refusal_of(target));
    const auto written = replace_file(path, "new", {.mode = 0600});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), test::refusal_of(target));
    EXPECT_EQ(test::describe_chain(path), before);
    EXPECT_EQ(test::names_in(dir.path()), names);
  }
}

// A link is followed: the regular file it names is replaced, and a missing one is created; the
// links stay.
TEST(ReplaceFile, WritesThroughLinksToARegularOrAMissingFile) {
  ScratchDir dir;
  test::write_bytes(dir.path() / "real", "old");
  fs::create_symlink("real", dir.path() / "to-real");
  fs::create_symlink("missing", dir.path() / "to-missing");
  fs::create_symlink("to-missing", dir.path() / "to-link");
  ASSERT_TRUE(replace_file(dir.path() / "to-real", "through", {}));
  ASSERT_TRUE(replace_file(dir.path() / "to-link", "created", {}));
  EXPECT_EQ(read_bytes(dir.path() / "real"), "through");
  EXPECT_EQ(read_bytes(dir.path() / "missing"), "created");
  for (const char* link : {"to-real", "to-missing", "to-link"})
    EXPECT_TRUE(fs::is_symlink(dir.path() / link));
  EXPECT_EQ(test::names_in(dir.path()),
            (std::vector<std::string>{"missing", "real", "to-link", "to-missing", "to-real"}));
}

// A name that is taken is asked again; an existing file is never opened.
TEST(CreateTemporary, AsksAgainWhileTheNameIsTakenAndGivesUpAfterSixteenTries) {
  ScratchDir dir;
  const fs::path target = dir.path() / "file";
  test::write_bytes(dir.path() / ".taken", "kept");
  int asked = 0;
  auto taken_twice = [&](const fs::path&) { return dir.path() / (++asked <= 2 ? ".taken" : ".free"); };
  auto made = create_temporary(target, taken_twice, 0600);
  ASSERT_TRUE(made);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(made->path, dir.path() / ".free");
  EXPECT_EQ(read_bytes(dir.path() / ".taken"), "kept");

  asked = 0;
  auto always_taken = [&](const fs::path&) {
    ++asked;
    return dir.path() / ".taken";
  };
  auto refused = create_temporary(target, always_taken, 0600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EEXIST);
  EXPECT_EQ(asked, 17);
}

TEST(WriteAll, WritesEverythingAtTheOffsetOrTheDescriptorsPosition) {
  ScratchDir dir;
  const fs::path path = dir.path() / "file";
  {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_all(fd.get(), "abcdef"));
    ASSERT_TRUE(write_all_at(fd.get(), "XY", 1));
    ASSERT_TRUE(write_all(fd.get(), "gh"));  // the position stayed after "abcdef"
    Fd moved(std::move(fd));
    EXPECT_FALSE(fd);  // NOLINT(bugprone-use-after-move): the moved-from holder is empty
    EXPECT_EQ(moved.close(), 0);
    EXPECT_FALSE(moved);
  }
  EXPECT_EQ(read_bytes(path), "aXYdefgh");
  EXPECT_FALSE(write_all(-1, "x"));
  EXPECT_EQ(errno, EBADF);
}

TEST(ReadWholeFile, ReadsOnlyRegularFilesAndNeverBlocks) {
  ScratchDir dir;
  const std::string big(200000, 'x');
  test::write_bytes(dir.path() / "big", big);
  test::write_bytes(dir.path() / "empty", "");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  EXPECT_EQ(read_whole_file(dir.path() / "big", big.size()).value_or(""), big);
  EXPECT_EQ(read_whole_file(dir.path() / "empty", 0).value_or("x"), "");
  const std::pair<const char*, int> refused[] = {
      {"missing", ENOENT}, {"fifo", EINVAL}, {"zero", EINVAL}, {".", EISDIR}};
  for (const auto& [name, error] : refused) {
    const auto read = read_whole_file(dir.path() / name, 1024);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), error) << name;
  }
  // Into a buffer that is reused, relative to an open folder.
  std::string buffer = "left over from an earlier, longer read";
  const Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(read_whole_file_into(folder.get(), "empty", buffer, 0));
  EXPECT_EQ(buffer, "");
}

// No more than the cap is read. A file that says it is larger is not read at all and takes no
// storage (64 GiB, sparse: no disk). One that tells no size (as those of /proc), or holds more
// than it told (it grew while being read), is read to its end but never past one byte over the
// cap. Over the cap is EFBIG.
TEST(ReadWholeFile, ReadsNoFurtherThanTheCap) {
  ScratchDir dir;
  test::write_bytes(dir.path() / "ten", "0123456789");
  EXPECT_EQ(read_whole_file(dir.path() / "ten", 10).value_or(""), "0123456789");
  test::write_bytes(dir.path() / "huge", "");
  ASSERT_EQ(::truncate((dir.path() / "huge").c_str(), off_t{64} << 30), 0);
  const Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string buffer;
  for (const char* name : {"ten", "huge"}) {
    const auto read = read_whole_file_into(folder.get(), name, buffer, 9);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), EFBIG) << name;
  }
  EXPECT_LT(buffer.capacity(), std::size_t{4096});

  const auto cmdline = read_whole_file("/proc/self/cmdline", std::size_t{1} << 20);
  ASSERT_TRUE(cmdline);
  ASSERT_GT(cmdline->size(), 1u);
  EXPECT_EQ(read_whole_file("/proc/self/cmdline", cmdline->size()).value_or(""), *cmdline);
  const auto over = read_whole_file("/proc/self/cmdline", cmdline->size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), EFBIG);
}

TEST(TemporaryNames, SayWhichFileAndWhichProcess) {
  const fs::path made = temporary_path("/data/students/ana__4c0a9e");
  const std::string name = made.filename().string();
  const auto parts = parse_temporary_name(name);
  ASSERT_TRUE(parts) << made;
  EXPECT_EQ(parts->final_name, "ana__4c0a9e");
  EXPECT_EQ(parts->pid, ::getpid());
  EXPECT_EQ(made.parent_path(), "/data/students");
  EXPECT_NE(temporary_path("/d/f"), temporary_path("/d/f"));

  const std::pair<std::string, std::optional<std::pair<std::string, pid_t>>> cases[] = {
      {".session.md.tmp-42-0-0123abcd", std::pair{"session.md", 42}},
      {".a.tmp-b.tmp-7-15-ffffffff", std::pair{"a.tmp-b", 7}},
      {".x__1.tmp-2147483647-4294967295-00000000", std::pair{"x__1", 2147483647}},
      {"session.md.tmp-42-0-0123abcd", std::nullopt},
      {"..tmp-42-0-0123abcd", std::nullopt},
      {".session.md.tmp-0-0-0123abcd", std::nullopt},
      {".session.md.tmp-2147483648-0-0123abcd", std::nullopt},
      {".session.md.tmp--0-0123abcd", std::nullopt},
      {".session.md.tmp-42-x-0123abcd", std::nullopt},
      {".session.md.tmp-42-0-0123ABCD", std::nullopt},
      {".session.md.tmp-42-0-0123abc", std::nullopt},
      {".session.md.tmp-42-0-0123abcd.bak", std::nullopt},
      {".config.json.A1b2C3", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const auto got = parse_temporary_name(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      EXPECT_EQ(got->final_name, want->first) << text;
      EXPECT_EQ(got->pid, want->second) << text;
    }
  }
}

TEST(ProcessEnded, OnlyWhenNoProcessHasTheId) {
  EXPECT_TRUE(process_ended(test::ended_process_id()));
  EXPECT_FALSE(process_ended(::getpid()));
  EXPECT_FALSE(process_ended(1));  // another user's, where the tests do not run as root
  test::RunningProcess running;
  EXPECT_FALSE(process_ended(running.id()));
}

// Only temporaries go, only those the filter accepts, only those of ended processes, and never
// what a link points at.
TEST(RemoveStaleTemporaries, RemovesWhatEndedProcessesLeftAndNothingElse) {
  ScratchDir dir;
  ScratchDir outside;
  test::RunningProcess running;
  const std::string dead = "-" + std::to_string(test::ended_process_id()) + "-3-0123abcd";
  const std::string alive = "-" + std::to_string(running.id()) + "-3-0123abcd";
  const std::string own = "-" + std::to_string(::getpid()) + "-3-0123abcd";
  test::write_bytes(dir.path() / (".record.md.tmp" + dead), "killed write");
  fs::create_directories(dir.path() / (".ana__123456.tmp" + dead) / "sessions");
  test::write_bytes(dir.path() / (".ana__123456.tmp" + dead) / "profile.md", "half-built");
  const std::vector<std::string> kept = {".record.md.tmp" + alive, ".record.md.tmp" + own,
                                         ".other.md.tmp" + dead, "record.md", ".record.md.A1b2C3"};
  for (const std::string& name : kept) test::write_bytes(dir.path() / name, "kept");
  test::write_bytes(outside.path() / "target", "not ours");
  fs::create_symlink(outside.path() / "target", dir.path() / (".record.md.tmp" + dead + "x"));
  fs::create_symlink(outside.path(), dir.path() / (".linked__1.tmp" + dead));

  remove_stale_temporaries(dir.path(), [](std::string_view final_name, bool is_folder) {
    return is_folder || final_name == "record.md";
  });
  std::vector<std::string> left = kept;
  left.push_back(".record.md.tmp" + dead + "x");
  left.push_back(".linked__1.tmp" + dead);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(test::names_in(dir.path()), left);
  EXPECT_EQ(test::read_bytes(outside.path() / "target"), "not ours");
}

// Every write removes the stale temporaries of its file and of the neighbours it names.
TEST(ReplaceFile, RemovesTheStaleTemporariesOfItsFileAndItsNeighbours) {
  ScratchDir dir;
  const std::string dead = "-" + std::to_string(test::ended_process_id()) + "-0-0123abcd";
  constexpr std::string_view neighbours[] = {"config.json.bak"};
  test::write_bytes(dir.path() / (".config.json.tmp" + dead), "token");
  test::write_bytes(dir.path() / (".config.json.bak.tmp" + dead), "token");
  test::write_bytes(dir.path() / (".notes.tmp" + dead), "kept");
  ASSERT_TRUE(replace_file(dir.path() / "config.json", "new", {.mode = 0600, .neighbours = neighbours}));
  EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{".notes.tmp" + dead, "config.json"}));
}

// The new file is on disk before it takes the old one's place, and the folder after.
TEST(PutInPlace, FlushesTheFileThenRenamesThenFlushesTheFolder) {
  ScratchDir dir;
  const fs::path folder = fs::canonical(dir.path());
  const fs::path target = folder / "recording.wav";
  for (bool keep_previous : {false, true}) {
    test::write_bytes(target, "old");
    auto tmp = create_temporary(target, 0600);
    ASSERT_TRUE(tmp);
    const fs::path tmp_path = tmp->path;
    ASSERT_TRUE(write_all(tmp->fd.get(), "new"));
    test::seam::start_recording();
    auto placed = put_in_place(std::move(*tmp), target, keep_previous);
    const std::vector<std::string> calls = test::seam::stop_recording();
    ASSERT_TRUE(placed);
    const std::string moved = keep_previous ? "exchange " + tmp_path.string() + " <-> " + target.string()
                                            : "rename " + tmp_path.string() + " -> " + target.string();
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + tmp_path.string(), moved,
                                               "fsync " + folder.string()}));
    EXPECT_EQ(test::read_bytes(target), "new");
    EXPECT_EQ(placed->has_value(), keep_previous);
    if (*placed) {
      EXPECT_EQ(**placed, tmp_path);
      EXPECT_EQ(test::read_bytes(**placed), "old");
      fs::remove(**placed);
    }
    EXPECT_EQ(test::names_in(folder), std::vector<std::string>{"recording.wav"});
  }
}

// A finished temporary never takes the place of an entry that is not a regular file once links
// are followed: the refusal is given, the temporary removed, the entry left as it was. A link
// to a regular file, or to none, is itself replaced by the file.
TEST(PutInPlace, RefusesATargetThatIsNotARegularFile) {
  for (bool keep_previous : {false, true}) {
    for (const test::NotRegularTarget& target : test::not_regular_targets) {
      SCOPED_TRACE(std::string(target.label) + (keep_previous ? ", keeping the previous" : ""));
      ScratchDir dir;
      const fs::path path = dir.path() / "recording.wav";
      ASSERT_TRUE(test::make_target(target, path));
      const std::string before = test::describe_chain(path);
      const std::vector<std::string> names = test::names_in(dir.path());
      auto tmp = create_temporary(path, 0600);
      ASSERT_TRUE(tmp);
      ASSERT_TRUE(write_all(tmp->fd.get(), "new"));
      const auto placed = put_in_place(std::move(*tmp), path, keep_previous);
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error(), test::refusal_of(target));
      EXPECT_EQ(test::describe_chain(path), before);
      EXPECT_EQ(test::names_in(dir.path()), names);
    }
  }
  ScratchDir dir;
  test::write_bytes(dir.path() / "real", "old");
  fs::create_symlink("real", dir.path() / "to-real");
  fs::create_symlink("missing", dir.path() / "to-missing");
  for (const char* link : {"to-real", "to-missing"}) {
    auto tmp = create_temporary(dir.path() / link, 0600);
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(write_all(tmp->fd.get(), "new"));
    ASSERT_TRUE(put_in_place(std::move(*tmp), dir.path() / link, true)) << link;
    EXPECT_FALSE(fs::is_symlink(dir.path() / link)) << link;
    EXPECT_EQ(read_bytes(dir.path() / link), "new") << link;
  }
  EXPECT_EQ(read_bytes(dir.path() / "real"), "old");
}

// A removal that fails part of the way leaves the entries named last; one whose folder may not
// be changed removes nothing; links are removed, never followed. Root removes through any
// permission, so this runs in a child that first becomes "nobody".
void remove_tree_scenario() {
  test::run_as_nobody([](const test::Check& check) {
    test::ScratchDir dir;
    test::ScratchDir outside;
    test::write_bytes(outside.path() / "kept", "kept");
    const std::string_view last[] = {"record.md"};
    const auto build = [&](const fs::path& tree) {
      fs::create_directories(tree / "sub" / "stuck");
      test::write_bytes(tree / "record.md", "record");
      test::write_bytes(tree / "a.wav", "audio");
      test::write_bytes(tree / "sub" / "record.md", "inner record");
      test::write_bytes(tree / "sub" / "z.txt", "z");
      test::write_bytes(tree / "sub" / "stuck" / "file", "stuck");
      fs::create_symlink(outside.path(), tree / "link");
    };
    const fs::path tree = dir.path() / "tree";
    build(tree);
    ::chmod((tree / "sub" / "stuck").c_str(), 0555);
    const auto failed = remove_tree(tree, last);
    check(!failed && failed.error() == EACCES, "the removal did not fail");
    check(fs::exists(tree / "record.md"), "the record went before the failure");
    check(fs::exists(tree / "sub" / "record.md"), "the inner record went before the failure");
    check(!fs::exists(tree / "sub" / "z.txt"), "the file beside the inner record stayed");
    ::chmod((tree / "sub" / "stuck").c_str(), 0755);
    check(remove_tree(tree, last).has_value() && !fs::exists(tree), "another try did not finish it");
    check(test::read_bytes(outside.path() / "kept") == "kept", "a link was followed");

    build(tree);
    ::chmod(dir.path().c_str(), 0555);
    const auto refused = remove_tree(tree, last);
    check(!refused && refused.error() == EACCES, "a tree in a read-only folder was not refused");
    check(fs::exists(tree / "a.wav") && fs::exists(tree / "record.md"),
          "something went although refused");
    ::chmod(dir.path().c_str(), 0755);
    check(remove_tree(dir.path() / "missing", last).has_value(),
          "a missing tree is not removed already");
  });
}

TEST(RemoveTree, LeavesTheLastEntriesWhenItFailsAndNothingWhenItsFolderIsReadOnly) {
  EXPECT_EXIT(remove_tree_scenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillbay::files
