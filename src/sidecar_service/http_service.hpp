// The service's HTTP API on the loopback interface: recording, audio files and transcription,
// answered only to the program's own page (or to clients that send no Origin), and only under
// the Host names of this machine's loopback address and port. (Connections of other users of
// the machine never get this far: see http_server::Server.)
#pragma once

#include <atomic>
#include <string_view>

#include "http_server/server.hpp"
#include "sidecar_service/recorder.hpp"
#include "sidecar_service/transcriber.hpp"

namespace quillbay::sidecar_service {

// The origin of the program's page, the only one granted cross-origin access.
inline constexpr std::string_view kPageOrigin = "quillbay://localhost";

struct ServiceContext {
  Recorder& recorder;
  Transcriber& transcriber;
  // The port the server listens on, set once bound; the Host check compares against it.
  std::atomic<int> port{0};
};

// The routes rely on what http_server::Server adds to the library: bodies within the payload
// limit whatever their coding, and replies never cut to byte ranges but by the file route.
void install_routes(http_server::Server& server, ServiceContext& context);

}  // namespace quillbay::sidecar_service
