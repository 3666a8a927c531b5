#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "../markdown_store/test_files.hpp"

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

}  // namespace
}  // namespace quillbay::files
