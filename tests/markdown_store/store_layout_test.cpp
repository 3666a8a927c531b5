/*
 * Checks the markdown store's naming and text helpers. They turn display names into slugs, make
 * short random identifiers, and format one time reading as both a record stamp and a folder stamp.
 * They also find a folder by the identifier at the end of its name, take a recording's extension,
 * vet recording file names, and build or read the analysis markdown. The lookup tests share a
 * fixture whose scratch folder each test fills with folders, files or links before calling
 * find_dir_by_id. The table-driven tests stream each input into the failure message, so a failing
 * case names itself.
 */
#include "markdown_store/layout.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <regex>

#include "markdown_store/store.hpp"
#include "test_files.hpp"

namespace quillbay::markdown_store {
namespace {

TEST(Slugify, Vectors) {
  // Each pair is an input name and its expected slug: letters are lowered, each run of other
  // characters becomes one hyphen, hyphens at either end are trimmed, and a name left with nothing
  // becomes "untitled", as the punctuation-only, underscore-only and empty inputs show.
  const std::pair<const char*, const char*> cases[] = {{"Ana L\xC3\xB3pez", "ana-l-pez"},
                                                       {"Mr. Smith", "mr-smith"},
                                                       {"Maths & Physics", "maths-physics"},
                                                       {"3rd grade", "3rd-grade"},
                                                       {"-a-", "a"},
                                                       {"\xC3\x91o\xC3\xB1o", "o-o"},
                                                       {"\xC4\xB0zmir", "i-zmir"},
                                                       {"?!.,", "untitled"},
                                                       {"___", "untitled"},
                                                       {"\xE6\x97\xA5\xE6\x9C\xAC", "untitled"},
                                                       {"\xE2\x84\xAA", "k"},
                                                       {"  Under_score  ", "under-score"},
                                                       {"ABC", "abc"},
                                                       {"", "untitled"}};
  for (const auto& [name, slug] : cases) EXPECT_EQ(slugify(name), slug) << name;
}

TEST(ShortId, SixLowerCaseHexDigits) {
  const std::regex form("[0-9a-f]{6}");
  // regex_match must cover the whole string, so a longer or shorter result fails as well as a
  // digit outside 0-9a-f; 200 draws make a rare bad draw likely to show.
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::regex_match(short_id(), form));
}

TEST(Stamps, OneReadingGivesBothForms) {
  struct Case {
    long nanos;
    const char* record;
  };
  // The fraction keeps only as many digits as it needs, in groups of three: 0 gives none,
  // 900000000 gives ".900", 123456000 gives ".123456", 123456700 and 1 need all nine digits.
  const Case cases[] = {{0, "2025-03-04T23:59:59+00:00"},
                        {900000000, "2025-03-04T23:59:59.900+00:00"},
                        {123456000, "2025-03-04T23:59:59.123456+00:00"},
                        {123456700, "2025-03-04T23:59:59.123456700+00:00"},
                        {1, "2025-03-04T23:59:59.000000001+00:00"}};
  for (const Case& c : cases) {
    const Stamps s = stamps_at({1741132799, c.nanos});  // 2025-03-04 23:59:59 UTC
    EXPECT_EQ(s.record, c.record);
    // The folder form drops seconds and fraction and puts a hyphen where the colon was, so every
    // nanos value here shares one folder stamp.
    EXPECT_EQ(s.folder, "2025-03-04T23-59");
  }
  EXPECT_EQ(stamps_at({0, 0}).folder, "1970-01-01T00-00");
}

// Each test gets its own ScratchDir, removed with its contents when the test ends; make_dir
// creates a subfolder, with any parents, and returns its path.
class LookupTest : public ::testing::Test {
 protected:
  std::filesystem::path make_dir(const std::string& name) {
    std::filesystem::create_directories(dir_.path() / name);
    return dir_.path() / name;
  }
  test::ScratchDir dir_;
};

// A match needs the name to end in "__" followed by exactly the identifier, compared
// case-sensitively, and the entry to be a folder; the empty identifier and a missing parent folder
// both give no result rather than an error.
TEST_F(LookupTest, MatchesOnlyTheWholeSuffixOfAFolder) {
  make_dir("ana__4c0a9e");
  make_dir("x__4c0a9e-old");
  make_dir("y__abc123__def456");
  test::write_bytes(dir_.path() / "file__a1b2c3", "");
  EXPECT_EQ(find_dir_by_id(dir_.path(), "4c0a9e"), dir_.path() / "ana__4c0a9e");
  EXPECT_FALSE(find_dir_by_id(dir_.path(), "4C0A9E"));
  EXPECT_FALSE(find_dir_by_id(dir_.path(), "a1b2c3"));  // a file, not a folder
  EXPECT_FALSE(find_dir_by_id(dir_.path(), "0a9e-o"));  // inside the name, not at its end
  EXPECT_FALSE(find_dir_by_id(dir_.path(), "abc123"));  // an identifier in the middle
  EXPECT_EQ(find_dir_by_id(dir_.path(), "def456"), dir_.path() / "y__abc123__def456");
  EXPECT_FALSE(find_dir_by_id(dir_.path(), ""));
  EXPECT_FALSE(find_dir_by_id(dir_.path() / "missing", "4c0a9e"));
}

// The returned path is the link's own path, whose name carries the identifier, not the path of the
// folder it points to.
TEST_F(LookupTest, FollowsLinksToFolders) {
  const auto target = make_dir("real");
  std::filesystem::create_directory_symlink(target, dir_.path() / "linked__abc123");
  EXPECT_EQ(find_dir_by_id(dir_.path(), "abc123"), dir_.path() / "linked__abc123");
}

// The expected winner is taken from readdir's own order rather than fixed, since listing order
// depends on the file system; the three repeated lookups show the pick does not change between
// calls.
TEST_F(LookupTest, FirstListedOfTwoMatchesWins) {
  make_dir("one__abc123");
  make_dir("two__abc123");
  std::string first_listed;
  DIR* d = ::opendir(dir_.path().c_str());
  while (const dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).ends_with("__abc123")) {
      first_listed = e->d_name;
      break;
    }
  }
  ::closedir(d);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(find_dir_by_id(dir_.path(), "abc123"), dir_.path() / first_listed);
}

TEST_F(LookupTest, NamesThatAreNotUtf8AreComparedWithReplacements) {
  // A byte that is not valid UTF-8 in the name does not stop the match, and the returned path
  // keeps the raw bytes.
  make_dir("bad\xFF__abc123");
  EXPECT_EQ(find_dir_by_id(dir_.path(), "abc123"), dir_.path() / "bad\xFF__abc123");
}

TEST(RecordingExtension, Cases) {
  // The extension is the part after the last dot of the final name, lowered; trailing slashes and
  // a trailing "." are stripped first, while a name that only starts with a dot, a trailing dot,
  // "..", "/" and the empty path all give "".
  const std::pair<const char*, const char*> cases[] = {{"/home/ana/take.WAV", "wav"},
                                                       {"take.Mp3", "mp3"},
                                                       {"/x/y.webm/", "webm"},
                                                       {"/x/y.wav/.", "wav"},
                                                       {"/x/.wav", ""},
                                                       {"/x/name", ""},
                                                       {"/x/name.", ""},
                                                       {"/x/a.tar.gz", "gz"},
                                                       {"/x/..", ""},
                                                       {"/", ""},
                                                       {"", ""},
                                                       {"dir.wav/..", ""},
                                                       {"a.\xC3\x89", "\xC3\xA9"}};
  for (const auto& [path, ext] : cases) EXPECT_EQ(recording_extension(path), ext) << path;
}

// Accepted names may hold spaces, non-ASCII text and leading dots; refused are empty and dot-only
// names, either slash, a drive-style colon, tab, an embedded NUL, the listed control bytes and
// multi-byte sequences, and the store's own markdown file names.
TEST(RecordingName, PlainNamesOnly) {
  // One of the names is split so that b is no hex digit.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  for (const char* ok : {"recording.wav", "take 2.mp3", "r\xC3\xA9sum\xC3\xA9.webm", "..x",
                         "a\xC2\xA0"
                         "b"})
    EXPECT_TRUE(is_plain_recording_name(ok)) << ok;
  // NOLINTEND(bugprone-suspicious-missing-comma)
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b.wav", "..\\x.wav", "C:x.wav", "a\tb",
                                std::string("a\0b", 3), "a\x7F", "a\xC2\x85", "a\xC2\x80", "a\xC2\x9F",
                                "session.md", "transcript.md", "analysis.md", "/etc/passwd"})
    EXPECT_FALSE(is_plain_recording_name(bad)) << bad;
}

TEST(AnalysisBody, ExactText) {
  // Sections come in a fixed order with a blank line after each heading; each item is "- " plus
  // its text unchanged, so a newline inside an item gets no indent.
  EXPECT_EQ(analysis_markdown("R", {"p1", "two\nlines"}, {"e1"}),
            "## Recap\n\nR\n\n## Problems\n\n- p1\n- two\nlines\n\n## Suggested Exercises\n\n- e1\n");
  // With both lists empty, each list heading is followed only by its blank lines.
  EXPECT_EQ(analysis_markdown("R", {}, {}),
            "## Recap\n\nR\n\n## Problems\n\n\n## Suggested Exercises\n\n");
}

TEST(AnalysisBody, RecapFromTheBody) {
  // The recap is the text after the "## Recap" heading up to the next "##" heading or the end,
  // trimmed of surrounding whitespace; text before the heading is ignored, and a body without the
  // heading gives "".
  EXPECT_EQ(recap_from_body("## Recap\n\n  Recap text \n\n## Problems\n\n- p\n"), "Recap text");
  EXPECT_EQ(recap_from_body("intro\n## Recap\nto the end\n"), "to the end");
  EXPECT_EQ(recap_from_body("## Problems\n- p\n"), "");
}

}  // namespace
}  // namespace quillbay::markdown_store
