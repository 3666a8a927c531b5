/*
 * Checks field_table at compile time, where static_asserts show which tables fields_are_sound
 * refuses and which cover every member of Sample, and at run time, where tests show visit_field
 * reaching the field of a runtime index and json_object writing the fields as JSON in table order.
 */
#include "text/field_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "text/json_writer.hpp"

namespace quillbay::text {
namespace {

struct Sample {
  std::string name;
  std::string_view label;
  std::optional<std::string> note;
  double size = 0.0;
  std::optional<double> weight;
  std::vector<std::string> tags;
};

constexpr auto sample_fields = field_table(
    field("name", &Sample::name), field("label", &Sample::label),
    field("note", &Sample::note, Presence::may_be_missing), field("size", &Sample::size),
    field("weight", &Sample::weight, Presence::may_be_missing), field("tags", &Sample::tags));

// What field_table refuses to build: a key used twice, a member named twice, a key that the
// forms could not write as it stands.
static_assert(fields_are_sound(sample_fields.fields));
// Refused: the key "name" twice, on two members.
static_assert(!fields_are_sound(std::tuple{field("name", &Sample::name), field("name", &Sample::note)}));
// Refused: one member under two keys.
static_assert(!fields_are_sound(std::tuple{field("name", &Sample::name), field("nick", &Sample::name)}));
// Refused as keys: one with a blank, an empty one, one that starts with a digit, and one holding a
// quote.
static_assert(!fields_are_sound(std::tuple{field("a key", &Sample::name)}));
static_assert(!fields_are_sound(std::tuple{field("", &Sample::name)}));
static_assert(!fields_are_sound(std::tuple{field("1st", &Sample::name)}));
static_assert(!fields_are_sound(std::tuple{field("say\"", &Sample::name)}));

// A table that leaves out a member does not cover its type.
static_assert(aggregate_member_count<Sample>() == 6);
static_assert(sample_fields.covers_every_member());
// A table of one field, against the six members of Sample, does not cover it.
static_assert(!decltype(field_table(field("name", &Sample::name)))::covers_every_member());

// Index 2 is note, declared may_be_missing and so not required; index 3 is size, given no Presence
// and required.
static_assert(sample_fields.keys[2] == "note" && !sample_fields.required[2] &&
              sample_fields.required[3]);

TEST(FieldTable, VisitReachesTheFieldAtEachIndex) {
  Sample s{"n", "l", "o", 1.0, std::nullopt, {}};
  for (std::size_t i = 0; i < sample_fields.size; ++i) {
    std::string_view reached;
    EXPECT_TRUE(visit_field(sample_fields, i, [&](const auto& f) {
      reached = f.key;
      return true;
    }));
    EXPECT_EQ(reached, sample_fields.keys[i]);
  }
  EXPECT_FALSE(visit_field(sample_fields, 3, [&](const auto& f) {
    // With a runtime index the lambda is instantiated for each member's type; if constexpr keeps
    // the assignment to the double member, size at index 3.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(s.*f.member)>, double>) s.*f.member = 2.5;
    return false;  // the visitor's answer comes back
  }));
  EXPECT_EQ(s.size, 2.5);
}

constexpr auto size_only = field_table(field("size", &Sample::size));

TEST(FieldTable, JsonObjectWritesEveryFieldInOrderByItsType) {
  // A quote inside a string is escaped, and 60.0 is written with its ".0".
  const Sample full{"Ana \"A\"", "x", "n", 60.0, 1.5, {"a", "b"}};
  EXPECT_EQ(json_object<sample_fields>(full),
            R"({"name":"Ana \"A\"","label":"x","note":"n","size":60.0,"weight":1.5,"tags":["a","b"]})");
  // A NaN and an empty optional are both written as null, an empty vector as [].
  const Sample empty{"", "", std::nullopt, std::nan(""), std::nullopt, {}};
  EXPECT_EQ(json_object<sample_fields>(empty),
            R"({"name":"","label":"","note":null,"size":null,"weight":null,"tags":[]})");
  std::string out = "[";
  // The object is appended after what out already holds, the "[" kept.
  append_json_object<size_only>(out, full);
  EXPECT_EQ(out, R"([{"size":60.0})");
}

}  // namespace
}  // namespace quillbay::text
