// The argument kinds and their error texts, through test-only rows.
#include <gtest/gtest.h>

#include "base/result.hpp"
#include "commands/command_args.hpp"
#include "commands/command_table.hpp"
#include "config/app_config.hpp"
#include "request_fixture.hpp"
#include "text/json_writer.hpp"

namespace quillbay::commands {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::failure;
using testing::make_call;
using testing::ok;

// What the last probe body received once its arguments passed; calls counts bodies that ran, so a
// test expecting a rejection can check it stayed at zero.
struct Received {
  int calls = 0;
  std::string a;
  std::optional<std::string> b;
  double n = 0;
  std::optional<double> m;
  std::vector<std::string> l;
};
// A global because run_probe sits in a constexpr row table as a plain function and cannot capture;
// tests that read calls reset it first with received = {}.
Received received;

// probe: state, a: text, b: optional text, n: number, m: optional number, l: list of texts.
void run_probe(shell::CommandRequest& request) {
  Args args(request);
  // The state is asked for first, so a missing ConfigState is the error reported even when every
  // page argument is missing as well.
  auto state = args.state<config::ConfigState>();
  auto a = args.text("a");
  auto b = args.optional_text("b");
  auto n = args.number("n");
  auto m = args.optional_number("m");
  auto l = args.text_list("l");
  // Answers the request with the first recorded failure and returns true; only when it returns
  // false do the dereferences below have values to read.
  if (args.reject_if_failed()) return;
  // calls grows from its previous value, so two runs in one test show 1 and then 2.
  received = {received.calls + 1, *a, *b, *n, *m, *l};
  Result<std::string> outcome = *a;
  // A body's own error goes out through answer as a plain JSON string, without the "invalid args"
  // prefix the argument checks add.
  if (*a == "fail") outcome = std::unexpected("Student not found");
  // On success the text is written as a JSON string: " x " arrives as "\" x \"".
  answer(request, outcome, [](const std::string& s) { return text::json_string(s); });
}

// bare: no arguments at all.
void run_bare(shell::CommandRequest& request) { answer(request, Result<void>()); }

// dispatch looks commands up by name in these rows only, so the tests never reach the program's
// real commands.
constexpr CommandRow test_rows[] = {{"probe", run_probe}, {"bare", run_bare}};
const std::span<const CommandRow> test_tables[] = {test_rows};

// Probe's state argument needs a managed ConfigState; passing nullptr instead of this yields the
// "state not managed" refusal.
std::shared_ptr<shell::ManagedState> with_config() {
  auto state = std::make_shared<shell::ManagedState>();
  state->manage(std::make_shared<config::ConfigState>());
  return state;
}

// The smallest payload that passes: the three required keys, with b and m left absent.
json good() { return json{{"a", "x"}, {"n", 1}, {"l", json::array()}}; }

// Expects the name to be found and exactly one answer; with no answer an empty Answer comes back,
// so the comparison after it fails instead of reading front() of an empty vector.
Answer run(shell::Payload payload, std::shared_ptr<shell::ManagedState> state = with_config(),
           std::string name = "probe") {
  auto call = make_call(std::move(name), std::move(payload), std::move(state));
  EXPECT_TRUE(dispatch(test_tables, call.request));
  EXPECT_EQ(call.answers->size(), 1u);
  return call.answers->empty() ? Answer{} : call.answers->front();
}

// The refusal text the argument checks produce, key and command name first, then the detail, all
// as one JSON string.
std::string error(std::string_view key, std::string_view detail) {
  return text::json_string("invalid args `" + std::string(key) +
                           "` for command `probe`: " + std::string(detail));
}

TEST(DispatchArgs, ValuesAreTakenExactlyAndOptionalsMayBeAbsentOrNull) {
  received = {};
  // Text is taken untrimmed, empty strings and empty list items are kept, and extra keys such as
  // state, app and unused are ignored.
  EXPECT_EQ(run(json{{"a", " x "},
                     {"b", ""},
                     {"n", 12},
                     {"m", -2.5e-3},
                     {"l", {"q", "", "p"}},
                     {"state", 1},
                     {"app", "x"},
                     {"unused", {1, 2}}}),
            ok("\" x \""));
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.a, " x ");
  EXPECT_EQ(received.b, "");
  EXPECT_EQ(received.n, 12.0);
  EXPECT_EQ(received.m, -0.0025);
  EXPECT_EQ(received.l, (std::vector<std::string>{"q", "", "p"}));

  // null for an optional argument gives nullopt, the same as leaving the key out.
  json with_nulls = good();
  with_nulls["b"] = nullptr;
  with_nulls["m"] = nullptr;
  EXPECT_EQ(run(with_nulls), ok("\"x\""));
  EXPECT_EQ(received.b, std::nullopt);
  EXPECT_EQ(received.m, std::nullopt);
  EXPECT_TRUE(received.l.empty());
  EXPECT_EQ(received.calls, 2);
}

TEST(DispatchArgs, BodyErrorIsAnsweredUnchangedAsAJsonString) {
  json payload = good();
  payload["a"] = "fail";
  EXPECT_EQ(run(payload), failure("\"Student not found\""));
}

struct DescribeCase {
  json value;
  std::string description;
};

TEST(DispatchArgs, WrongTypeDescribesTheValueFound) {
  // The description is the reader's own formatting, not the input text: -1e2 becomes -100.0,
  // 2.5E-7 becomes 2.5e-7, and a whole floating value keeps ".0".
  const DescribeCase cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {json::parse("5"), "integer `5`"},
      {json::parse("-5"), "integer `-5`"},
      {json::parse("0"), "integer `0`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("1.5"), "floating point `1.5`"},
      {json::parse("12.0"), "floating point `12.0`"},
      {json::parse("-1e2"), "floating point `-100.0`"},
      {json::parse("1e16"), "floating point `1e16`"},
      {json::parse("-0.0"), "floating point `-0.0`"},
      {json::parse("-1.5e300"), "floating point `-1.5e300`"},
      {json::parse("2.5E-7"), "floating point `2.5e-7`"},
      // Whole numbers beyond the 64-bit ranges, as the page's JSON.stringify writes them.
      {json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      {json::parse("-9223372036854776000"), "integer `-9223372036854776000`"},
      {json::parse("18446744073709552000"), "integer `18446744073709552000`"},
      {json::parse("123456789012345680000"), "integer `123456789012345680000`"},
      {json::parse("-999999999999999900000"), "integer `-999999999999999900000`"},
      {json::parse("1e21"), "floating point `1e21`"},
      {json::parse("-1.2345678901234569e+23"), "floating point `-1.2345678901234569e23`"},
      {"x", "string \"x\""},
      {"", "string \"\""},
      {"q\"b\\\n", R"(string "q\"b\\\n")"},
      {"a\x1f\t\xc3\xa9/\x7f", "string \"a\\u001f\\t\xc3\xa9/\x7f\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  // Numbers are described through a text argument, everything else through a number argument.
  for (const auto& c : cases) {
    // Each value goes under an argument of the other kind so it always fails: 5 under text "a"
    // gives "invalid type: integer `5`, expected a string", true under number "n" gives "...
    // expected f64".
    const bool number = c.value.is_number();
    const char* key = number ? "a" : "n";
    json payload = good();
    payload[key] = c.value;
    const std::string expected = number ? "a string" : "f64";
    EXPECT_EQ(run(payload),
              failure(error(key, "invalid type: " + c.description + ", expected " + expected)))
        << c.value.dump();
  }
}

struct KindCase {
  const char* key;
  json value;
  std::string detail;
};

TEST(DispatchArgs, EachKindNamesWhatItExpected) {
  // Text expects "a string", a number "f64", a list "a sequence"; a bad list item is reported by
  // its own type against "a string", e.g. 1.5 in ["p", 1.5, 2].
  const KindCase cases[] = {
      {"b", 7, "invalid type: integer `7`, expected a string"},
      {"n", "12", "invalid type: string \"12\", expected f64"},
      {"n", nullptr, "invalid type: null, expected f64"},
      {"m", true, "invalid type: boolean `true`, expected f64"},
      {"m", json::array(), "invalid type: sequence, expected f64"},
      {"l", "p", "invalid type: string \"p\", expected a sequence"},
      {"l", nullptr, "invalid type: null, expected a sequence"},
      {"l", json::object(), "invalid type: map, expected a sequence"},
      {"l", json::array({"p", 1.5, 2}), "invalid type: floating point `1.5`, expected a string"},
      {"l", json::array({json::array()}), "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    received = {};
    json payload = good();
    payload[c.key] = c.value;
    EXPECT_EQ(run(payload), failure(error(c.key, c.detail))) << c.key << " " << c.value.dump();
    // A failed argument stops the body, so no case reaches it.
    EXPECT_EQ(received.calls, 0);
  }
}

TEST(DispatchArgs, MissingRequiredKeys) {
  // The detail names the command and the key, e.g. "command probe missing required key n".
  for (const char* key : {"a", "n", "l"}) {
    json payload = good();
    payload.erase(key);
    EXPECT_EQ(run(payload),
              failure(error(key, std::string("command probe missing required key ") + key)));
  }
}

TEST(DispatchArgs, OnlyTheFirstFailingValueIsReported) {
  // The failure reported is the first in the body's call order: a before everything, b before n,
  // and the state before a.
  EXPECT_EQ(run(json::object()), failure(error("a", "command probe missing required key a")));
  EXPECT_EQ(run(json{{"a", "x"}, {"b", 1}, {"n", "1"}}),
            failure(error("b", "invalid type: integer `1`, expected a string")));
  EXPECT_EQ(run(json::object(), nullptr),
            failure(text::json_string("state not managed for field `state` on command `probe`. "
                                      "You must call `.manage()` before using this command")));
}

TEST(DispatchArgs, APayloadThatIsNoObjectHasNoKeys) {
  // A payload that is not an object is read as having no keys, so the first required page
  // argument, a, is reported missing.
  for (json payload : {json::array({"x"}), json("a"), json(3), json(true), json(nullptr)}) {
    EXPECT_EQ(run(payload), failure(error("a", "command probe missing required key a")))
        << payload.dump();
  }
}

TEST(DispatchArgs, ABytesPayloadFailsTheFirstPageArgument) {
  // A bytes payload fails the first page argument asked for; a command that asks for none, like
  // bare, accepts it and answers null.
  EXPECT_EQ(run(shell::RawBytes{'{', '}'}),
            failure(error("a",
                          "command probe expected a value for key a but the IPC call used "
                          "a bytes payload")));
  EXPECT_EQ(run(shell::RawBytes{}, nullptr, "bare"), ok("null"));
}

TEST(DispatchArgs, StateOfAnotherTypeIsNotManaged) {
  // State is found by type, so a managed int does not satisfy the ConfigState argument.
  auto other = std::make_shared<shell::ManagedState>();
  other->manage(std::make_shared<int>(5));
  Answer answer = run(good(), other);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, text::json_string("state not managed for field `state` on command `probe`. "
                                           "You must call `.manage()` before using this command"));
}

TEST(DispatchArgs, NamesMatchWholeAndByteForByte) {
  // Names must match byte for byte; for any other name dispatch returns false and gives no answer,
  // leaving the request unanswered.
  for (const char* name : {"Probe", "probe ", " probe", "prob", "probes", "", "PROBE"}) {
    auto call = make_call(name, good(), with_config());
    EXPECT_FALSE(dispatch(test_tables, call.request)) << '"' << name << '"';
    EXPECT_TRUE(call.answers->empty());
  }
}

}  // namespace
}  // namespace quillbay::commands
