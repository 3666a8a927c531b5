// cpp-httplib's server with the handling of each accepted connection taken over. The library's
// own connection loop and socket stream are replaced by the loop in server.cpp over a
// ConnectionStream, which
//  - serves a connection only when admits() says so (the sidecar serves only its own user);
//  - waits for the next request on a kept-alive connection in short slices, so that stop() ends
//    the wait, and ends the connection when the socket is in error or hung up;
//  - reads a chunked request body itself, within the server's payload limit (the library would
//    read one whole, whatever its size): a body over the limit is refused as the library refuses
//    a Content-Length over it (413, through the error handler), with the rest of it left unread
//    and the connection closed after the reply;
//  - gives a request with neither Content-Length nor Transfer-Encoding an empty body (the library
//    would wait for one until its read time-out and then answer 400);
//  - never lets the library cut a reply to the request's byte ranges: this version cuts every
//    reply, errors included, and does not clamp a range that runs past the end. A route that
//    serves byte ranges reads the Range header itself, with parse_byte_ranges.
//
// This header and server.cpp are the only code that relies on the library's insides. What they
// rely on, to be checked again for another version of the library:
//  - Server::process_and_close_socket (private, virtual) is what a worker thread runs for each
//    accepted socket; it must close the socket.
//  - Server::process_request (protected) reads one request from a Stream and answers it. It calls
//    its setup_request after the request line and headers are read and req.ranges is parsed, and
//    before it answers "Expect: 100-continue", routes the request or reads any body; it returns
//    false when the reply could not be written, and sets connection_closed when the request asks
//    for the connection to be closed.
//  - A request whose Content-Length is over payload_max_length_ is answered 413 after its body has
//    been skipped through the stream; one whose body ends early is answered 400; a reply says
//    "Connection: close" when its request does.
//  - The protected members svr_sock_ (INVALID_SOCKET once stop() has run), keep_alive_max_count_,
//    keep_alive_timeout_sec_, the read and write time-outs, and payload_max_length_.
//  - httplib::detail::parse_range_header.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "http_server::Server was written against cpp-httplib 0.11.4 and relies on its insides: "
              "re-check src/http_server/server.hpp and server.cpp against this version of the library, "
              "then update the version here");

namespace quillbay::http_server {

class ConnectionStream;

class Server : public httplib::Server {
 protected:
  // Whether the connection on `connection` is served; one that is not is closed unread. All are.
  virtual bool admits(int connection);

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Whether a request begins on the connection within the keep-alive time; false once the
  // server is stopped or the socket fails.
  bool next_request_arrives(const ConnectionStream& stream, int sock) const;
  void prepare_request(httplib::Request& req, ConnectionStream& stream) const;
};

// The byte ranges of a Range header value, as the library would have applied them; false when
// the value does not parse.
bool parse_byte_ranges(const std::string& value, httplib::Ranges& ranges);

}  // namespace quillbay::http_server
