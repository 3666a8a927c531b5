// Requests for dispatcher tests: a payload, optional managed state and a responder that records
// every answer.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "shell/command_request.hpp"

namespace quillbay::testing {

struct Answer {
  bool ok;
  std::string text;
  bool operator==(const Answer&) const = default;
};

struct Call {
  shell::CommandRequest request;
  std::shared_ptr<std::vector<Answer>> answers = std::make_shared<std::vector<Answer>>();
};

// `state` may be null (nothing managed).
Call make_call(std::string name, shell::Payload payload,
               std::shared_ptr<shell::ManagedState> state = nullptr);

inline Answer ok(std::string text) { return {true, std::move(text)}; }
inline Answer failure(std::string json_text) { return {false, std::move(json_text)}; }

}  // namespace quillbay::testing

namespace quillbay::testing {
inline void PrintTo(const Answer& answer, std::ostream* os) {
  *os << (answer.ok ? "ok " : "failure ") << answer.text;
}
}  // namespace quillbay::testing
