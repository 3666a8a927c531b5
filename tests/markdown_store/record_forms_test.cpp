/*
 * Tests converting the four record types to and from YAML, and records and views to JSON. Writer
 * tests compare exact output: plain scalars where they read back unchanged, quoting where a text
 * would otherwise read differently, null for absent options, and block literals for multi-line
 * text. Round-trip tests send tricky texts and special numbers through to_yaml and back and expect
 * equal records. Reading-rule tests fix which keys are required, which kinds of value each field
 * takes, and how key styles, aliases, duplicates, nesting depth and the root are handled. The YAML
 * writers give no value for text that is not valid UTF-8.
 */
#include "markdown_store/record_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillbay::markdown_store {
namespace {

const double inf = std::numeric_limits<double>::infinity();

// The topic contains ": ", which shows when the writer has to quote a text.
SessionRecord recorded_session() {
  return {
      "7b20e4",   "4c0a9e", "Algebra: factoring", "2025-03-04T15:09:03.456789100+00:00", "recording.wav",
      "recorded", 1834.52};
}

TEST(RecordYaml, NewSessionExample) {
  const SessionRecord s{
      "7b20e4",     "4c0a9e",  "Quadratic equations", "2025-03-04T15:09:03.456789100+00:00",
      std::nullopt, "created", std::nullopt};
  // Absent options are written as null; the timestamp is left plain.
  EXPECT_EQ(session_record_to_yaml(s).value(),
            "id: 7b20e4\nstudent_id: 4c0a9e\ntopic: Quadratic equations\n"
            "created_at: 2025-03-04T15:09:03.456789100+00:00\nrecording_file: null\n"
            "status: created\nduration_seconds: null\n");
}

TEST(RecordYaml, RecordedSessionExample) {
  // The topic is single-quoted, because a plain "Algebra: factoring" would read as a nested
  // mapping.
  EXPECT_EQ(session_record_to_yaml(recorded_session()).value(),
            "id: 7b20e4\nstudent_id: 4c0a9e\ntopic: 'Algebra: factoring'\n"
            "created_at: 2025-03-04T15:09:03.456789100+00:00\nrecording_file: recording.wav\n"
            "status: recorded\nduration_seconds: 1834.52\n");
}

TEST(RecordYaml, AnalysisExample) {
  const AnalysisRecord a{"7b20e4",
                         "2025-03-04T16:03:40.987654300+00:00",
                         "remote-model",
                         "Worked through quadratic equations by factoring.\n\nNext time: word problems.",
                         {"Sign errors when moving terms", "Forgets the second root"},
                         {}};
  // The two-paragraph recap is written as a "|-" block, which keeps no final line end, with each
  // line indented two spaces and the blank line kept; list items sit at column zero, and an empty
  // list is written as [].
  EXPECT_EQ(analysis_record_to_yaml(a).value(),
            "session_id: 7b20e4\ngenerated_at: 2025-03-04T16:03:40.987654300+00:00\n"
            "deepseek_model: remote-model\nrecap: |-\n"
            "  Worked through quadratic equations by factoring.\n\n  Next time: word problems.\n"
            "problems:\n- Sign errors when moving terms\n- Forgets the second root\nexercises: []\n");
}

TEST(RecordJson, Examples) {
  // JSON is written without spaces and in field order; the bytes above ASCII in the student name
  // are copied as they are, not escaped.
  EXPECT_EQ(
      session_record_to_json(recorded_session()),
      R"({"id":"7b20e4","student_id":"4c0a9e","topic":"Algebra: factoring","created_at":"2025-03-04T15:09:03.456789100+00:00","recording_file":"recording.wav","status":"recorded","duration_seconds":1834.52})");
  EXPECT_EQ(
      student_record_to_json({"4c0a9e", "Ana L\xC3\xB3pez", "2025-03-04T15:07:42.123456700+00:00"}),
      "{\"id\":\"4c0a9e\",\"name\":\"Ana "
      "L\xC3\xB3pez\",\"created_at\":\"2025-03-04T15:07:42.123456700+00:00\"}");
  EXPECT_EQ(
      transcript_view_to_json(
          {"Let's start with the homework.", "base", "2025-03-04T16:02:11.120453900+00:00", 1834.52}),
      R"({"text":"Let's start with the homework.","model_used":"base","generated_at":"2025-03-04T16:02:11.120453900+00:00","duration_seconds":1834.52})");
  // The analysis view's JSON orders recap, problems, exercises, model, generated_at, and names the
  // model key differently from the record's YAML.
  EXPECT_EQ(
      analysis_view_to_json({"Worked through quadratic equations by factoring.",
                             {"Sign errors when moving terms", "Forgets the second root"},
                             {},
                             "remote-model",
                             "2025-03-04T16:03:40.987654300+00:00"}),
      R"({"recap":"Worked through quadratic equations by factoring.","problems":["Sign errors when moving terms","Forgets the second root"],"exercises":[],"model":"remote-model","generated_at":"2025-03-04T16:03:40.987654300+00:00"})");
}

TEST(RecordJson, AbsentAndNonFiniteValuesAreNull) {
  SessionRecord s = recorded_session();
  s.recording_file.reset();
  s.duration_seconds = std::nan("");
  EXPECT_NE(session_record_to_json(s).find("\"recording_file\":null"), std::string::npos);
  EXPECT_NE(session_record_to_json(s).find("\"duration_seconds\":null}"), std::string::npos);
  s.duration_seconds.reset();
  EXPECT_NE(session_record_to_json(s).find("\"duration_seconds\":null}"), std::string::npos);
  EXPECT_EQ(transcript_view_to_json({"a\"\\\x01", "m", "g", -inf}),
            R"({"text":"a\"\\\u0001","model_used":"m","generated_at":"g","duration_seconds":null})");
}

// Texts that as plain scalars would read as numbers, booleans, null, hex, or a mapping, comment,
// marker or list, or that would lose leading or trailing spaces, line ends, tabs or CR.
const std::string tricky[] = {"123456",
                              "4c0a9e",
                              "true",
                              "null",
                              "Null",
                              "",
                              "~",
                              "0x1F",
                              ".5",
                              "yes",
                              "a: b",
                              "a #b",
                              "-",
                              "--- x",
                              "  lead",
                              "trail ",
                              "\n",
                              "a\n\n",
                              " a\nb",
                              "a \nb",
                              "a\n",
                              "tab\there",
                              "cr\r",
                              "x\xC2\x85y",
                              "\xE2\x80\xA8",
                              "it's",
                              "\"q\"",
                              "l\xC3\xB3pez \xF0\x9F\x98\x80",
                              ": ",
                              " #"};

// Compares optional numbers exactly: NaN matches NaN and 0.0 differs from -0.0 by sign, where
// plain == would judge both cases the other way.
bool same_number(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (std::isnan(*a)) return std::isnan(*b);
  return *a == *b && std::signbit(*a) == std::signbit(*b);
}

TEST(RecordYaml, EveryRecordRoundTripsTrickyTexts) {
  for (const std::string& t : tricky) {
    const StudentRecord st{t, t, t};
    EXPECT_EQ(student_record_from_yaml(student_record_to_yaml(st).value()), st) << t;
    // Every optional is set, so both optional fields must round-trip too.
    const SessionRecord se{t, t, t, t, t, t, 1.5};
    EXPECT_EQ(session_record_from_yaml(session_record_to_yaml(se).value()), se) << t;
    const TranscriptRecord tr{t, t, t, 2.0};
    EXPECT_EQ(transcript_record_from_yaml(transcript_record_to_yaml(tr).value()), tr) << t;
    // The tricky text is placed at both ends of a list with "x" between, so list items are tested
    // in every position.
    const AnalysisRecord an{t, t, t, t, {t, "x", t}, {t}};
    EXPECT_EQ(analysis_record_from_yaml(analysis_record_to_yaml(an).value()), an) << t;
  }
}

TEST(RecordYaml, NumbersAndAbsentOptionsRoundTrip) {
  // Covers a signed zero, a tiny and a huge value, NaN and both infinities; nullopt is tried only
  // on the session, whose duration is optional.
  const std::optional<double> numbers[] = {0.0,          -0.0, 1e-7, 1e16,        1834.52,
                                           std::nan(""), inf,  -inf, std::nullopt};
  for (const auto& n : numbers) {
    const SessionRecord s{"a", "b", "c", "d", std::nullopt, "e", n};
    const auto back = session_record_from_yaml(session_record_to_yaml(s).value());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->recording_file);
    EXPECT_TRUE(same_number(back->duration_seconds, n));
    // The transcript's duration is not optional, so there is nothing to test for nullopt.
    if (!n) continue;
    const TranscriptRecord tr{"a", "b", "c", *n};
    const auto t = transcript_record_from_yaml(transcript_record_to_yaml(tr).value());
    ASSERT_TRUE(t);
    EXPECT_TRUE(same_number(t->duration_seconds, n));
  }
}

// Only the session's required keys, with no optional ones present.
constexpr const char* session_head =
    "id: 7b20e4\nstudent_id: s\ntopic: t\ncreated_at: c\nstatus: created\n";

TEST(RecordYaml, SessionReadingRules) {
  // Missing optional keys read as absent, and writing the record back turns them into null lines.
  const auto plain = session_record_from_yaml(session_head);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->recording_file);
  EXPECT_FALSE(plain->duration_seconds);
  // Written back, the missing options become null.
  EXPECT_NE(session_record_to_yaml(*plain)->find("recording_file: null\n"), std::string::npos);

  struct Case {
    std::string extra;
    bool reads;
  };
  // A duration must be a plain number that fits a double: quoted, overflowing, hex, word, list and
  // block forms are refused, while ~, NULL and an empty value mean absent. Repeating "id", even as
  // a quoted key, is refused, but "Id" is just an unknown key, and an unknown key may repeat and
  // hold nested values. Complex keys, lists in text fields and aliases with no anchor are refused.
  const Case cases[] = {{"duration_seconds: '12'\n", false},
                        {"duration_seconds: \"12\"\n", false},
                        {"duration_seconds: 12\n", true},
                        {"duration_seconds: ~\n", true},
                        {"duration_seconds: 1e999\n", false},
                        {"duration_seconds: twelve\n", false},
                        {"duration_seconds: [1]\n", false},
                        {"recording_file: 'null'\n", true},
                        {"recording_file: [a]\n", false},
                        {"id: 7b20e4\n", false},
                        {"Id: x\n", true},
                        {"notes: {deep: [1, 2]}\nnotes: again\n", true},
                        {"? [a, b]\n: c\n", false},
                        {"topic: [x]\n", false},
                        {"duration_seconds:\n", true},
                        {"duration_seconds: NULL\n", true},
                        {"duration_seconds: 'null'\n", false},
                        {"duration_seconds: |\n  12\n", false},
                        {"duration_seconds: 0x1F\n", false},
                        {"recording_file: ''\n", true},
                        {"extra: *nowhere\n", false},
                        {"'id': again\n", false}};
  for (const Case& c : cases)
    EXPECT_EQ(session_record_from_yaml(std::string(session_head) + c.extra).has_value(), c.reads)
        << c.extra;

  EXPECT_EQ(
      session_record_from_yaml(std::string(session_head) + "duration_seconds: 12\n")->duration_seconds,
      12.0);
  EXPECT_EQ(
      session_record_from_yaml(std::string(session_head) + "recording_file: 'null'\n")->recording_file,
      "null");
  // An empty value leaves recording_file absent, but quoted '' gives an empty text.
  EXPECT_FALSE(
      session_record_from_yaml(std::string(session_head) + "recording_file:\n")->recording_file);
  EXPECT_EQ(session_record_from_yaml(std::string(session_head) + "recording_file: ''\n")->recording_file,
            "");
}

// Keys in any style are compared by their text; an alias can stand for a key or a value.
TEST(RecordYaml, KeysInAnyStyleAndAliases) {
  // Quoted keys and an explicit "?" key match by their text.
  const auto s = student_record_from_yaml("\"id\": a\n'name': b\n? created_at\n: c\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (StudentRecord{"a", "b", "c"}));
  // *k resolves to the key name and *v to the value x, so the name is x.
  const auto aliased = student_record_from_yaml("label: &k name\nid: &v x\n*k : *v\ncreated_at: c\n");
  ASSERT_TRUE(aliased);
  EXPECT_EQ(aliased->name, "x");
  // Here the alias key resolves to id, which repeats id, so the record is refused.
  EXPECT_FALSE(student_record_from_yaml("label: &k id\nid: a\n*k : b\nname: n\ncreated_at: c\n"));
  // An anchor on the root mapping does not stop the read.
  const auto root = student_record_from_yaml("--- &r\nid: a\nname: b\ncreated_at: c\n");
  EXPECT_TRUE(root);
}

TEST(RecordYaml, TextFieldsTakeAnyScalarAsItStands) {
  // Text fields keep scalars literally: 123456 stays text, an empty value gives "", and null gives
  // the text "null", unlike optional fields where null means absent.
  const auto s = student_record_from_yaml("id: 123456\nname:\ncreated_at: null\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, "123456");
  EXPECT_EQ(s->name, "");
  EXPECT_EQ(s->created_at, "null");
  const auto se =
      session_record_from_yaml("id: a\nstudent_id: b\ntopic: true\ncreated_at: c\nstatus: 5\n");
  ASSERT_TRUE(se);
  EXPECT_EQ(se->status, "5");
  EXPECT_EQ(se->topic, "true");
}

TEST(RecordYaml, RequiredFieldsAndRoots) {
  // Keys match with case, so "Id" leaves id missing; an empty document, a list root and a null
  // root are refused, a flow mapping root is accepted, and an alias needs an anchor defined before
  // it.
  EXPECT_FALSE(student_record_from_yaml("Id: a\nname: b\ncreated_at: c\n"));
  EXPECT_FALSE(student_record_from_yaml(""));
  EXPECT_FALSE(student_record_from_yaml("- id\n"));
  EXPECT_FALSE(student_record_from_yaml("null\n"));
  EXPECT_TRUE(student_record_from_yaml("{id: a, name: b, created_at: c}\n"));
  EXPECT_TRUE(student_record_from_yaml("id: &x a\nname: *x\ncreated_at: c\n"));
  EXPECT_FALSE(student_record_from_yaml("id: a\nname: *x\ncreated_at: c\n"));

  const auto t = transcript_record_from_yaml(
      "session_id: s\nmodel_used: m\ngenerated_at: g\nduration_seconds: 12\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->duration_seconds, 12.0);
  // The transcript duration is required: null and a missing key are both refused.
  EXPECT_FALSE(transcript_record_from_yaml(
      "session_id: s\nmodel_used: m\ngenerated_at: g\nduration_seconds: null\n"));
  EXPECT_FALSE(transcript_record_from_yaml("session_id: s\nmodel_used: m\ngenerated_at: g\n"));
}

TEST(RecordYaml, AnalysisListsAndRecap) {
  const std::string head = "session_id: s\ngenerated_at: g\ndeepseek_model: m\n";
  // A missing recap reads as empty, problems may be a flow list, and an empty exercises value
  // reads as an empty list.
  const auto a = analysis_record_from_yaml(head + "problems: [a, 'b']\nexercises:\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->recap, "");
  EXPECT_EQ(a->problems, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(a->exercises.empty());
  // problems must be present as a list of scalars: missing, null, ~, a scalar, a mapping, a nested
  // list and '' are all refused, even though an empty value was accepted for exercises above.
  EXPECT_FALSE(analysis_record_from_yaml(head + "exercises: []\n"));
  EXPECT_FALSE(analysis_record_from_yaml(head + "problems: null\nexercises: []\n"));
  EXPECT_FALSE(analysis_record_from_yaml(head + "problems: x\nexercises: []\n"));
  EXPECT_FALSE(analysis_record_from_yaml(head + "problems: [[a]]\nexercises: []\n"));
  EXPECT_FALSE(analysis_record_from_yaml(head + "problems: {a: b}\nexercises: []\n"));
  EXPECT_FALSE(analysis_record_from_yaml(head + "problems: ~\nexercises: []\n"));
  EXPECT_FALSE(analysis_record_from_yaml(head + "problems: ''\nexercises: []\n"));
  // Block list items may be quoted or "|-" blocks, which keep their inner line break; a null recap
  // is the text "null".
  const auto block = analysis_record_from_yaml(
      head + "problems:\n  - 'a'\n  - |-\n    b\n    c\nexercises: [x, \"y\"]\nrecap: null\n");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->problems, (std::vector<std::string>{"a", "b\nc"}));
  EXPECT_EQ(block->exercises, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(block->recap, "null");
}

// Each record with a distinct value in every field, then each key in the written order with
// what reading the text without it gives: refused, or the record with that field's default.
template <class Record>
struct WithoutKey {
  std::string key;
  std::function<void(Record&)> missing_means;  // empty: the record is refused
};

// The text without the line of `key` and the list items under it.
std::string without_key(const std::string& yaml, const std::string& key) {
  std::string out;
  bool dropping = false;
  for (std::size_t at = 0; at < yaml.size();) {
    const std::size_t end = yaml.find('\n', at) + 1;
    const std::string line = yaml.substr(at, end - at);
    at = end;
    if (line.starts_with(key + ":"))
      dropping = true;
    else if (!line.starts_with("- "))
      dropping = false;
    if (!dropping) out += line;
  }
  return out;
}

template <class Record>
void expect_missing_keys_read_as_the_format_says(const Record& full,
                                                 const std::vector<WithoutKey<Record>>& keys) {
  // The full record must round-trip before any key is taken out.
  const std::string yaml = record_to_yaml(full).value();
  EXPECT_EQ(record_from_yaml<Record>(yaml), full) << yaml;
  std::string expected_keys, written_keys;
  for (const auto& k : keys) expected_keys += k.key + ":\n";
  // Builds the list of written keys: each line not starting with '-' contributes its text up to
  // and including the first colon, so the session gives "id:\nstudent_id:\n" and so on.
  for (std::size_t at = 0; at < yaml.size(); at = yaml.find('\n', at) + 1)
    if (yaml[at] != '-') written_keys += yaml.substr(at, yaml.find(':', at) + 1 - at) + "\n";
  EXPECT_EQ(written_keys, expected_keys) << "every field written once, in the format's order";
  for (const auto& k : keys) {
    const std::string text = without_key(yaml, k.key);
    // A line end is put in front so a key on the first line is also found.
    ASSERT_EQ(("\n" + text).find("\n" + k.key + ":"), std::string::npos) << text;
    const std::optional<Record> read = record_from_yaml<Record>(text);
    // No function means the key is required and the text must be refused.
    if (!k.missing_means) {
      EXPECT_FALSE(read) << "read without the required " << k.key;
      continue;
    }
    // The expected record is the full one with only that field set back to its default.
    Record expected = full;
    k.missing_means(expected);
    EXPECT_EQ(read, expected) << "without " << k.key;
  }
}

TEST(RecordYaml, EachRecordRequiresExactlyTheFormatsRequiredKeys) {
  expect_missing_keys_read_as_the_format_says<StudentRecord>({"4c0a9e", "Ana", "2025-03-04"},
                                                             {{"id"}, {"name"}, {"created_at"}});
  expect_missing_keys_read_as_the_format_says<SessionRecord>(
      {"7b20e4", "4c0a9e", "Fractions", "2025-03-04", "recording.wav", "recorded", 12.5},
      {{"id"},
       {"student_id"},
       {"topic"},
       {"created_at"},
       {"recording_file", [](SessionRecord& r) { r.recording_file.reset(); }},
       {"status"},
       {"duration_seconds", [](SessionRecord& r) { r.duration_seconds.reset(); }}});
  expect_missing_keys_read_as_the_format_says<TranscriptRecord>(
      {"7b20e4", "base", "2025-03-05", 60.0},
      {{"session_id"}, {"model_used"}, {"generated_at"}, {"duration_seconds"}});
  // Only the recap may be missing, which leaves it empty; both lists are required.
  expect_missing_keys_read_as_the_format_says<AnalysisRecord>(
      {"7b20e4", "2025-03-06", "remote-model", "Recap.", {"p1", "p2"}, {"e1"}},
      {{"session_id"},
       {"generated_at"},
       {"deepseek_model"},
       {"recap", [](AnalysisRecord& r) { r.recap.clear(); }},
       {"problems"},
       {"exercises"}});
}

TEST(RecordYaml, DeepSkippedValueFails) {
  // Builds an unknown key whose value is that many nested flow lists.
  const auto deep = [](int levels) {
    return std::string(session_head) + "extra: " + std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']') + "\n";
  };
  // The depth limit applies even to a value the reader skips.
  EXPECT_TRUE(session_record_from_yaml(deep(127)));   // 128 levels with the root
  EXPECT_FALSE(session_record_from_yaml(deep(128)));  // 129
}

TEST(RecordYaml, InvalidUtf8FailsTheWriter) {
  // The name ends in a byte that is not valid UTF-8 by itself, so the writer returns no value.
  const StudentRecord s{"a", "bad \xC3", "c"};
  EXPECT_FALSE(student_record_to_yaml(s).has_value());
}

}  // namespace
}  // namespace quillbay::markdown_store
