// Building a command's arguments from a request, and answering it.
//
// A row takes its values one at a time, in the command's order; the first value that fails is
// remembered, every later one is not built, and reject_if_failed() answers that first failure as
// one JSON string. A row then reads:
//
//   void run_create_session(shell::CommandRequest& request) {
//     Args args(request);
//     auto state = args.state<config::ConfigState>();      // injected "state"
//     auto student_id = args.text("studentId");
//     auto topic = args.text("topic");
//     if (args.reject_if_failed()) return;
//     answer(request, create_session(**state, *student_id, *topic), session_json);
//   }
//
//   constexpr CommandRow rows[] = {{"create_session", run_create_session}, ...};
//   std::span<const CommandRow> students_command_rows() { return rows; }
//
// Bodies return Result<T>; the error text reaches the page unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/command_request.hpp"

namespace quillbay::commands {

class Args {
 public:
  explicit Args(shell::CommandRequest& request) : request_(request) {}

  // The injected application handle; never fails.
  const shell::AppHandle& app() const { return request_.app; }

  // The injected managed state of type T, looked up by type.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view key = "state") {
    if (failed()) return skipped();
    std::shared_ptr<T> found = request_.state ? request_.state->template try_get<T>() : nullptr;
    if (!found) return fail(state_not_managed(key));
    return found;
  }

  // Page arguments, by their camelCase key.
  Result<std::string> text(std::string_view key);                     // a JSON string
  Result<std::optional<std::string>> optional_text(
      std::string_view key);  // string; absent or null: none
  Result<double> number(std::string_view key);                        // any JSON number, as a double
  Result<std::optional<double>> optional_number(std::string_view key);  // number; absent or null: none
  Result<std::vector<std::string>> text_list(std::string_view key);  // array of JSON strings

  bool failed() const { return first_error_.has_value(); }
  // When a value failed: answers the first failure as a JSON string and gives true.
  bool reject_if_failed();

 private:
  std::unexpected<std::string> fail(std::string message);
  std::unexpected<std::string> skipped() const { return std::unexpected<std::string>(""); }
  std::string state_not_managed(std::string_view key) const;
  std::string invalid_args(std::string_view key, std::string_view detail) const;
  // The value under `key`: nullptr when absent; an error for a bytes payload.
  Result<const nlohmann::json*> lookup(std::string_view key);
  std::string wrong_type(std::string_view key, const nlohmann::json& found,
                         std::string_view expected) const;

  shell::CommandRequest& request_;
  std::optional<std::string> first_error_;
};

// How a JSON value found is named in a wrong-type error: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map. A whole number too big for 64 bits is an
// integer in the digits the page writes (integer `18446744073709552000`).
std::string describe_json_value(const nlohmann::json& value);

// The word for the kind that number arguments expect.
inline constexpr std::string_view number_kind = "f64";

// Answers success with a JSON text.
void resolve(shell::CommandRequest& request, std::string json_text);
// Answers failure with `message` as one JSON string.
void reject(shell::CommandRequest& request, std::string_view message);

// Answers from a body's outcome: null on success, or the error text.
void answer(shell::CommandRequest& request, const Result<void>& outcome);

// Answers from a body's outcome: to_json(result) on success, or the error text.
template <class T, class ToJson>
void answer(shell::CommandRequest& request, const Result<T>& outcome, ToJson&& to_json) {
  if (outcome) {
    resolve(request, std::forward<ToJson>(to_json)(*outcome));
  } else {
    reject(request, outcome.error());
  }
}

}  // namespace quillbay::commands
