// The HTTP face of the remote service stand-in: the five endpoints under /quillbay/api, the
// error form {"error": CODE, "message": text}, and cross-origin access for the page.
#pragma once

#include <string_view>

namespace quillbay::http_server {
class Server;
}

namespace quillbay::remote_service {

class AccountStore;

// The origin the program's page is served from; the only one granted access. Requests that
// carry any other Origin are refused, so web pages in a browser cannot use the service.
inline constexpr std::string_view kPageOrigin = "quillbay://localhost";
inline constexpr std::string_view kPathPrefix = "/quillbay";

// Transcripts of long sessions fit easily; anything larger is refused with 413.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{16} * 1024 * 1024;

// Installs routes and handlers; `store` must outlive the server. The routes rely on what
// http_server::Server adds to the library: bodies within the payload limit whatever their coding,
// and a request without a length taken as having no body (a bodiless log-out).
void install_service(http_server::Server& server, AccountStore& store);

}  // namespace quillbay::remote_service
