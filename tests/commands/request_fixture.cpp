/*
 * Builds a test request whose responder appends every answer, with its ok flag and text, to a
 * vector the returned Call shares.
 */
#include "request_fixture.hpp"

namespace quillbay::testing {

Call make_call(std::string name, shell::Payload payload, std::shared_ptr<shell::ManagedState> state) {
  Call call;
  call.request.name = std::move(name);
  call.request.payload = std::move(payload);
  call.request.state = state;
  call.request.app = shell::AppHandle("com.quillbay.app", state);
  // The lambda holds its own copy of the shared_ptr, so recorded answers stay reachable after the
  // Call is moved.
  auto answers = call.answers;
  call.request.responder = shell::Responder([answers](bool ok, std::string text) {
    answers->push_back({ok, std::move(text)});
  });
  return call;
}

}  // namespace quillbay::testing
