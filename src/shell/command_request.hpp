// One call of an own command from the page, as the shell hands it to the command handler.
// Free of GTK so that the dispatcher, the command table and every body run in unit tests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/managed_state.hpp"

namespace quillbay::shell {

// The payload the page sent: a JSON value, or raw bytes when the body came as bytes.
using RawBytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, RawBytes>;

// The one answer of a request. Success carries a JSON text; failure carries a JSON value's
// text (for own commands always a JSON string, which the page receives as the plain string).
class Responder {
 public:
  using Fn = std::function<void(bool ok, std::string json_text)>;
  Responder() = default;
  explicit Responder(Fn fn) : fn_(std::move(fn)) {}

  void resolve(std::string json_text) { send(true, std::move(json_text)); }
  void reject(std::string json_value_text) { send(false, std::move(json_value_text)); }
  bool answered() const { return answered_; }

 private:
  void send(bool ok, std::string text) {
    if (answered_) return;  // usable once
    answered_ = true;
    if (fn_) fn_(ok, std::move(text));
  }
  Fn fn_;
  bool answered_ = false;
};

// Access-control facts the shell attaches; the dispatcher never reads them.
struct CallOrigin {
  std::string window_label;  // "main"
  bool own_origin = false;   // the page is on quillbay://localhost
};

struct CommandRequest {
  std::string name;
  Payload payload;
  std::shared_ptr<ManagedState> state;  // lookup by type
  AppHandle app;                        // the requesting window's application
  Responder responder;
  CallOrigin origin;
};

}  // namespace quillbay::shell
