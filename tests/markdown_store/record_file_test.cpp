/*
 * Tests how records are stored as Markdown files: a YAML front matter between two lines of three
 * hyphens, then a body. Each test writes with write_markdown, checks the exact bytes with
 * read_bytes, and reads back with parse_front_matter, which gives the record and body or nothing.
 * The writer always adds one final line end after the body and the reader removes it, so rewriting
 * what was read gives the same bytes. Other tests cover which files the reader refuses, what a
 * failed write leaves on disk, and how rewrites treat read-only files, links and modes.
 */
#include "markdown_store/record_file.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_files.hpp"

namespace quillbay::markdown_store {
namespace {

using test::read_bytes;
using test::write_bytes;

// Shared records; session_yaml is the exact YAML the writer emits for `session`, so tests can
// build expected files and reader inputs from it.
const StudentRecord ana{"4c0a9e", "Ana L\xC3\xB3pez", "2025-03-04T15:07:42.123456700+00:00"};
const SessionRecord session{
    "7b20e4",     "4c0a9e",  "Quadratic equations", "2025-03-04T15:09:03.456789100+00:00",
    std::nullopt, "created", std::nullopt};
// Absent optionals appear as explicit null lines rather than being left out.
const std::string session_yaml =
    "id: 7b20e4\nstudent_id: 4c0a9e\ntopic: Quadratic equations\n"
    "created_at: 2025-03-04T15:09:03.456789100+00:00\nrecording_file: null\nstatus: created\n"
    "duration_seconds: null\n";

// Each test gets a fresh scratch directory; file() joins a name onto it.
class RecordFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const char* name) const { return dir_.path() / name; }
  test::ScratchDir dir_;
};

TEST_F(RecordFileTest, NewProfileExample) {
  // An empty body still gets the final line end, so the file ends with the closing line and then a
  // blank line, and it reads back as an empty body.
  ASSERT_TRUE(write_markdown(file("profile.md"), ana, ""));
  EXPECT_EQ(read_bytes(file("profile.md")),
            "---\nid: 4c0a9e\nname: Ana L\xC3\xB3pez\ncreated_at: "
            "2025-03-04T15:07:42.123456700+00:00\n---\n\n");
  const auto back = parse_front_matter<StudentRecord>(file("profile.md"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->record, ana);
  EXPECT_EQ(back->body, "");
}

TEST_F(RecordFileTest, TranscriptExample) {
  const TranscriptRecord t{"7b20e4", "base", "2025-03-04T16:02:11.120453900+00:00", 1834.52};
  // The body has no line end of its own; the writer adds one and the reader strips it again.
  ASSERT_TRUE(write_markdown(file("transcript.md"), t, "Let's start with the homework."));
  EXPECT_EQ(
      read_bytes(file("transcript.md")),
      "---\nsession_id: 7b20e4\nmodel_used: base\ngenerated_at: 2025-03-04T16:02:11.120453900+00:00\n"
      "duration_seconds: 1834.52\n---\nLet's start with the homework.\n");
  const auto back = parse_front_matter<TranscriptRecord>(file("transcript.md"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->record, t);
  EXPECT_EQ(back->body, "Let's start with the homework.");
}

TEST_F(RecordFileTest, BodiesRoundTripByteForByte) {
  // These bodies end in line ends or CR, and some hold lines equal to the closing marker; because
  // only the first closing line ends the front matter, later hyphen lines stay in the body.
  const std::string bodies[] = {
      "", "one\ntwo", "ends in a line end\n", "\n\n", "a\r\n", "before\n---\nafter\n---\n", "---"};
  for (const std::string& body : bodies) {
    ASSERT_TRUE(write_markdown(file("session.md"), session, body));
    // Exactly one line end is added whatever the body ends with: the body "\n\n" gives a file
    // ending in "---\n\n\n\n".
    EXPECT_EQ(read_bytes(file("session.md")), "---\n" + session_yaml + "---\n" + body + "\n");
    const auto back = parse_front_matter<SessionRecord>(file("session.md"));
    ASSERT_TRUE(back) << body;
    EXPECT_EQ(back->record, session);
    EXPECT_EQ(back->body, body);
  }
}

TEST_F(RecordFileTest, RewritesKeepTheFileUnchanged) {
  ASSERT_TRUE(write_markdown(file("session.md"), session, ""));
  const std::string first = read_bytes(file("session.md"));
  // If the reader kept the final line end, each of the ten cycles would lengthen the body by one
  // line end, and the final comparison would fail.
  for (int i = 0; i < 10; ++i) {
    auto read = parse_front_matter<SessionRecord>(file("session.md"));
    ASSERT_TRUE(read);
    ASSERT_TRUE(write_markdown(file("session.md"), read->record, read->body));
  }
  EXPECT_EQ(read_bytes(file("session.md")), first);
  EXPECT_TRUE(first.ends_with("---\n\n"));
}

// One reader input: the whole file's bytes and the body expected, or nullopt when the read must
// fail.
struct ReadCase {
  std::string name;
  std::string bytes;
  std::optional<std::string> body;  // nothing: the file does not read
};

TEST_F(RecordFileTest, ReaderCases) {
  const std::string fm = "---\n" + session_yaml;
  // The opening line must be exactly "---\n" at byte zero and the closing line "---\n"; only one
  // final "\n" is removed, so "x\r\n" leaves "x\r" and "last line" with no line end stays whole. A
  // hyphen line right after the opening does not close the front matter: it reads only when a
  // record and closing line follow later. Unknown keys are ignored, while a second YAML document,
  // bytes that are not UTF-8 and files starting with CR LF are refused.
  const ReadCase cases[] = {
      {"no final line end", fm + "---\nlast line", "last line"},
      {"ends after closing line", fm + "---\n", ""},
      {"closing line without line end", fm + "---", std::nullopt},
      {"no closing line", fm, std::nullopt},
      {"CRLF",
       "---\r\nid: 7b20e4\r\nstudent_id: s\r\ntopic: t\r\ncreated_at: c\r\nstatus: s\r\n---\r\n\r\n",
       std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + fm + "---\n\n", std::nullopt},
      {"leading blank line", "\n" + fm + "---\n\n", std::nullopt},
      {"opening line with a blank", "--- \n" + session_yaml + "---\n\n", std::nullopt},
      {"four hyphens", "----\n" + session_yaml + "---\n\n", std::nullopt},
      {"second document", fm + "...\nid: x\n---\n\n", std::nullopt},
      {"extra key", fm + "mood: fine\n---\nbody\n", "body"},
      {"not UTF-8", fm + "---\nbad \xFF\n", std::nullopt},
      {"empty front matter", "---\n---\n\n", std::nullopt},
      {"only comments", "---\n# nothing\n---\n\n", std::nullopt},
      {"opening then dashes, nothing later", "---\n---\n" + session_yaml, std::nullopt},
      {"opening then dashes, a record later", "---\n---\n" + session_yaml + "---\nb\n", "b"},
      {"syntax error after the mapping", fm + "]\n---\n\n", std::nullopt},
      {"second document after a start marker", fm + "--- \nid: x\n---\n\n", std::nullopt},
      {"body ending in CR LF", fm + "---\nx\r\n", "x\r"},
      {"closing line directly after the opening line only", "---\n---\n\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  // The body is compared only for cases that are meant to read.
  for (const ReadCase& c : cases) {
    write_bytes(file("session.md"), c.bytes);
    const auto read = parse_front_matter<SessionRecord>(file("session.md"));
    ASSERT_EQ(read.has_value(), c.body.has_value()) << c.name;
    if (read) {
      EXPECT_EQ(read->body, *c.body) << c.name;
    }
  }
}

TEST_F(RecordFileTest, OnlyRegularFilesAreRead) {
  // A missing path, a directory, a FIFO and a link to a device are all refused; a link to a
  // regular file is followed and read.
  EXPECT_FALSE(parse_front_matter<SessionRecord>(file("missing.md")));
  EXPECT_FALSE(parse_front_matter<SessionRecord>(dir_.path()));
  // Opening a FIFO for reading waits for a writer, so this call would hang if the file were opened
  // before its type is checked.
  ASSERT_EQ(::mkfifo(file("fifo.md").c_str(), 0600), 0);
  EXPECT_FALSE(parse_front_matter<SessionRecord>(file("fifo.md")));  // returns, never blocks
  // This link's target yields bytes without end, so reading it as a regular file would never
  // finish.
  std::filesystem::create_symlink("/dev/zero", file("zero.md"));
  EXPECT_FALSE(parse_front_matter<SessionRecord>(file("zero.md")));
  ASSERT_TRUE(write_markdown(file("session.md"), session, "b"));
  std::filesystem::create_symlink(file("session.md"), file("link.md"));
  EXPECT_TRUE(parse_front_matter<SessionRecord>(file("link.md")));
}

TEST_F(RecordFileTest, WriteErrorsCarryTheSystemText) {
  // The parent folder does not exist; the error text is the system message with its number, and no
  // path.
  const auto missing = write_markdown(dir_.path() / "no-such-folder" / "session.md", session, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A record whose file is not a regular file once its links are followed (a FIFO, a socket, a
// folder) is never replaced, nor is anything on the way: the write fails with the system's text
// after the record's path, and check_replaceable says the same.
TEST(RecordFile, NoRecordReplacesWhatIsNotARegularFile) {
  // Each target gets its own directory, and the link chain and directory listing are recorded
  // first so the test can show that nothing changed.
  for (const test::NotRegularTarget& target : test::not_regular_targets) {
    SCOPED_TRACE(target.label);
    test::ScratchDir dir;
    const std::filesystem::path path = dir.path() / "analysis.md";
    ASSERT_TRUE(test::make_target(target, path));
    const std::string before = test::describe_chain(path);
    const std::vector<std::string> names = test::names_in(dir.path());
    // Unlike the missing-folder case, these errors start with the record's path; the text depends
    // on whether refusal_of gives EISDIR.
    const std::string expected =
        path.string() + (test::refusal_of(target) == EISDIR ? ": Is a directory (os error 21)"
                                                            : ": Invalid argument (os error 22)");
    const auto written = write_markdown(path, session, "");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), expected);
    // check_replaceable reaches the same verdict as the write without touching anything.
    const auto checked = check_replaceable(path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), expected);
    EXPECT_EQ(test::describe_chain(path), before);
    EXPECT_EQ(test::names_in(dir.path()), names);
  }
}

// Within the block, FileSizeLimit caps files at 64 bytes, so a 4096-byte body cannot be written
// and the write fails with the system's file-too-large text.
TEST_F(RecordFileTest, FailedWriteLeavesThePreviousFileWhole) {
  ASSERT_TRUE(write_markdown(file("session.md"), session, "kept body"));
  const std::string before = read_bytes(file("session.md"));
  {
    test::FileSizeLimit limit(64);
    const auto result = write_markdown(file("session.md"), session, std::string(4096, 'x'));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "File too large (os error 27)");
  }
  // After the limit ends, the old file is still intact and the directory holds only it, so nothing
  // else was left behind.
  EXPECT_EQ(read_bytes(file("session.md")), before);
  EXPECT_EQ(test::names_in(dir_.path()), std::vector<std::string>{"session.md"});
}

// The stat result is not checked; the struct starts zeroed, so a failed stat gives mode 0. Masking
// with 07777 keeps the permission and special bits and drops the file type.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A rewrite keeps what protects or links the file: a read-only file is refused and left as it
// was, a symbolic link stays a link and its target gets the new record, the file's mode stays.
// Root writes through any permission, so this runs in a child that first becomes "nobody".
void rewrite_scenario() {
  // The lambda runs under run_as_nobody; check records a failure with its message, and umask 022
  // fixes the mask used for files made in the scenario.
  test::run_as_nobody([](const test::Check& check) {
    ::umask(022);
    test::ScratchDir dir;
    const std::filesystem::path file = dir.path() / "session.md";
    check(write_markdown(file, session, "old").has_value(), "first write failed");
    ::chmod(file.c_str(), 0444);
    const std::string before = read_bytes(file);
    const auto refused = write_markdown(file, session, "new");
    check(!refused && refused.error() == "Permission denied (os error 13)",
          "a read-only file was not refused");
    check(read_bytes(file) == before, "a read-only file was replaced");
    check(mode_of(file) == 0444, "a read-only file lost its mode");
    check(test::names_in(dir.path()) == std::vector<std::string>{"session.md"},
          "a read-only refusal left a file");

    const std::filesystem::path shared = dir.path() / "shared";
    std::filesystem::create_directory(shared);
    // The target gets mode 0640 so the test can show that writing through the link keeps it.
    check(write_markdown(shared / "record.md", session, "old").has_value(), "target write failed");
    ::chmod((shared / "record.md").c_str(), 0640);
    // The link target is relative, so it resolves against the directory that holds linked.md.
    std::filesystem::create_symlink("shared/record.md", dir.path() / "linked.md");
    check(write_markdown(dir.path() / "linked.md", session, "new").has_value(),
          "a write through a link failed");
    check(std::filesystem::is_symlink(dir.path() / "linked.md"), "the link became a file");
    // The new body reaches the target while the link itself stays a link, and shared holds no
    // other file afterwards.
    check(read_bytes(shared / "record.md").ends_with("---\nnew\n"),
          "the link's target kept the old record");
    check(mode_of(shared / "record.md") == 0640, "the target lost its mode");
    check(test::names_in(shared) == std::vector<std::string>{"record.md"}, "a temporary file was left");

    ::chmod(file.c_str(), 0604);
    check(write_markdown(file, session, "newer").has_value(), "a writable file was refused");
    check(read_bytes(file).ends_with("---\nnewer\n") && mode_of(file) == 0604,
          "a rewrite lost the mode");
  });
}

TEST(RecordFileRewrite, KeepsReadOnlyProtectionLinksAndMode) {
  // EXPECT_EXIT runs the scenario in a child process, which must exit with code 0.
  EXPECT_EXIT(rewrite_scenario(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RecordFileTest, UnwritableYamlWritesNothing) {
  // The name holds a byte that is not UTF-8, so YAML cannot be written; the test then checks that
  // no file at all was created.
  const StudentRecord bad{"a", "bad \xFF", "c"};
  const auto result = write_markdown(file("profile.md"), bad, "");
  ASSERT_FALSE(result);
  EXPECT_FALSE(std::filesystem::exists(file("profile.md")));
  EXPECT_TRUE(test::names_in(dir_.path()).empty());
}

// Texts that hold the closing line's bytes, or look like markers, stay inside the front matter.
TEST_F(RecordFileTest, EveryRecordRoundTripsTrickyTextsThroughTheFile) {
  // Each body is the text, a hyphen line and the text again, so every body holds a line that looks
  // like the closing line.
  const std::string texts[] = {
      "---", "x\n---\ny", "a\n---\n", "\n---\n", "...",       "--- x",          "a \n---\nb",   "123456",
      "",    "null",      " a\nb",    "a\n\n",   "tab\t\r\n", "x\xE2\x80\xA8y", "it's: \"q\" #"};
  for (const std::string& t : texts) {
    const std::string body = t + "\n---\n" + t;
    const StudentRecord st{t, t, t};
    ASSERT_TRUE(write_markdown(file("profile.md"), st, body));
    const auto st_back = parse_front_matter<StudentRecord>(file("profile.md"));
    ASSERT_TRUE(st_back) << t;
    EXPECT_EQ(st_back->record, st) << t;
    EXPECT_EQ(st_back->body, body) << t;

    // Every optional field is set, so the text passes through all seven session fields.
    const SessionRecord se{t, t, t, t, t, t, 0.5};
    ASSERT_TRUE(write_markdown(file("session.md"), se, body));
    const auto se_back = parse_front_matter<SessionRecord>(file("session.md"));
    ASSERT_TRUE(se_back) << t;
    EXPECT_EQ(se_back->record, se) << t;
    EXPECT_EQ(se_back->body, body) << t;

    // 1e16 checks that a large duration survives the YAML and the file unchanged.
    const TranscriptRecord tr{t, t, t, 1e16};
    ASSERT_TRUE(write_markdown(file("transcript.md"), tr, body));
    const auto tr_back = parse_front_matter<TranscriptRecord>(file("transcript.md"));
    ASSERT_TRUE(tr_back) << t;
    EXPECT_EQ(tr_back->record, tr) << t;
    EXPECT_EQ(tr_back->body, body) << t;

    const AnalysisRecord an{t, t, t, t, {t, t}, {t}};
    ASSERT_TRUE(write_markdown(file("analysis.md"), an, body));
    const auto an_back = parse_front_matter<AnalysisRecord>(file("analysis.md"));
    ASSERT_TRUE(an_back) << t;
    EXPECT_EQ(an_back->record, an) << t;
    EXPECT_EQ(an_back->body, body) << t;
  }
}

TEST_F(RecordFileTest, AnalysisFileRoundTrips) {
  // The recap has leading and trailing spaces and a final line end, one problem spans two lines,
  // one is empty, and the exercise starts like a list item.
  const AnalysisRecord a{"7b20e4", "g", "m", "  spaced recap \n", {"line\nbreak", ""}, {"- dash"}};
  ASSERT_TRUE(write_markdown(file("analysis.md"), a, "## Recap\n\n---\n"));
  const auto back = parse_front_matter<AnalysisRecord>(file("analysis.md"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->record, a);
  EXPECT_EQ(back->body, "## Recap\n\n---\n");
}

}  // namespace
}  // namespace quillbay::markdown_store
