// How the members of a value type appear in a keyed text form (a YAML mapping, a JSON object):
// one table per type lists each member with its key, in the order the forms write them, and
// whether a reader must find it. Writers and readers walk the table, so each key is spelled once,
// beside the member it names; how a value is written or read follows from the member's type.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quillbay::text {

// Whether a reader refuses a text that lacks the field. A missing field that may be missing
// keeps the member's default value (an absent option, an empty text).
enum class Presence : bool { may_be_missing, required };

template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
  Presence presence;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member,
                                     Presence presence = Presence::required) {
  return {key, member, presence};
}

// A key that every form writes as it stands: an ASCII letter, then ASCII letters, digits and '_'
// (no JSON escape, a plain YAML scalar that reads as that text).
constexpr bool is_plain_key(std::string_view key) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (key.empty() || !letter(key.front())) return false;
  for (char c : key)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

namespace detail {

template <class A, class B>
constexpr bool same_member(const A& a, const B& b) {
  if constexpr (std::is_same_v<A, B>)
    return a.member == b.member;
  else
    return false;
}

template <std::size_t I, class Fields, std::size_t... J>
constexpr bool named_once(const Fields& fields, std::index_sequence<J...>) {
  const auto& mine = std::get<I>(fields);
  return ((same_member(mine, std::get<J>(fields)) ? 1 : 0) + ...) == 1 &&
         ((mine.key == std::get<J>(fields).key ? 1 : 0) + ...) == 1 && is_plain_key(mine.key);
}

// Converts to anything; only ever named in unevaluated operands.
struct AnyValue {
  template <class T>
  operator T() const;
};

}  // namespace detail

// True when every key is a plain key that no other field of the table uses, and every field
// names a member that no other field names.
template <class Owner, class... Members>
constexpr bool fields_are_sound(const std::tuple<Field<Owner, Members>...>& fields) {
  return [&]<std::size_t... I>(std::index_sequence<I...> all) {
    return (detail::named_once<I>(fields, all) && ...);
  }(std::index_sequence_for<Members...>{});
}

// The number of members of an aggregate: the most initializers that its braces take.
template <class Aggregate, class... Given>
constexpr std::size_t aggregate_member_count() {
  if constexpr (requires { Aggregate{std::declval<Given>()..., detail::AnyValue{}}; })
    return aggregate_member_count<Aggregate, Given..., detail::AnyValue>();
  else
    return sizeof...(Given);
}

template <class Owner, class... Members>
struct FieldTable {
  static constexpr std::size_t size = sizeof...(Members);
  std::tuple<Field<Owner, Members>...> fields;
  std::array<std::string_view, size> keys;  // keys[i] is the key of field i
  std::array<bool, size> required;          // required[i]: field i has Presence::required

  // True when the table names every member of Owner (an aggregate) exactly once.
  static consteval bool covers_every_member() { return aggregate_member_count<Owner>() == size; }
};

// The table of `fields`, in that order. A key used twice, a key that is not plain or a member
// named twice stops the compilation here.
template <class Owner, class... Members>
consteval FieldTable<Owner, Members...> field_table(Field<Owner, Members>... fields) {
  static_assert(sizeof...(Members) > 0, "a table names at least one field");
  if (!fields_are_sound(std::tuple{fields...}))
    throw "field table: keys must be distinct plain words, naming distinct members";
  return {{fields...}, {fields.key...}, {(fields.presence == Presence::required)...}};
}

// Calls visit(field) for each field in order.
template <class Owner, class... Members, class Visit>
constexpr void for_each_field(const FieldTable<Owner, Members...>& table, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, table.fields);
}

// Calls visit(field) for the field at `index` (below the table's size) and gives its answer.
template <class Owner, class... Members, class Visit>
constexpr bool visit_field(const FieldTable<Owner, Members...>& table, std::size_t index,
                           Visit&& visit) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool answer = false;
    (void)((index == I && ((answer = visit(std::get<I>(table.fields))), true)) || ...);
    return answer;
  }(std::index_sequence_for<Members...>{});
}

}  // namespace quillbay::text
