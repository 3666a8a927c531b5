// cpp-httplib's server with the handling of each accepted connection taken over. The library's
// own connection loop, socket stream and fixed pool of worker threads are replaced by the loop in
// server.cpp over a ConnectionStream, run on ConnectionThreads, which
//  - serves a connection only when its peer is a process of the user this one runs as
//    (loopback_peer_uid); every other connection is closed unread;
//  - waits for the next request on a kept-alive connection in short slices, so that stop() ends
//    the wait, and ends the connection when the socket is in error or hung up;
//  - reads each request's head itself, within HeadLimits and a time limit for the whole head
//    (RequestPace::head, not a time-out that each byte restarts): a head past a limit is answered
//    431, one not whole in time 408, with nothing more read and the connection closed;
//  - holds the reading of each body to RequestPace's floor;
//  - refuses a body whose stated length is over the payload limit at once (413), with none of
//    it read and the connection closed;
//  - reads a chunked request body itself, within the server's payload limit (the library would
//    read one whole, whatever its size): a body over the limit is refused as a stated length over
//    it is, with the rest of it left unread and the connection closed after the reply;
//  - gives a request with neither Content-Length nor Transfer-Encoding an empty body (the library
//    would wait for one until its read time-out and then answer 400);
//  - answers a client that has ended its sending after its request (shutdown(SHUT_WR));
//  - never lets the library cut a reply to the request's byte ranges: this version cuts every
//    reply, errors included, and does not clamp a range that runs past the end. A route that
//    serves byte ranges reads the Range header itself, with parse_byte_ranges.
// A request refused by the adapter is answered by the library as any other error reply: through
// the error handler, with the default headers and the post-routing handler, and logged.
//
// This header and server.cpp are the only code that relies on the library's insides. What they
// rely on, to be checked again for another version of the library:
//  - Server::process_and_close_socket (private, virtual) is what a worker thread runs for each
//    accepted socket; it must close the socket. The listening loop hands each accepted socket to
//    the TaskQueue that new_task_queue makes, and shuts it down when the server stops.
//  - Server::process_request (protected) reads one request from a Stream and answers it. It reads
//    the request line and the header lines as detail::stream_line_reader does (a byte at a time,
//    lines ending at a line feed, the head ending at a line that is a bare CRLF) and no further.
//    It calls its setup_request after the request line and headers are read and req.ranges is
//    parsed, and before it answers "Expect: 100-continue", routes the request or reads any body;
//    it returns false when the reply could not be written, and sets connection_closed when the
//    request asks for the connection to be closed. For a request that says "Expect:
//    100-continue", the Expect100ContinueHandler's status is sent as a whole reply, through
//    write_response, when it is neither 100 nor 417; the handler sets res.status to it.
//  - A request whose Content-Length is over payload_max_length_ is answered 413 after its body has
//    been skipped through the stream; one whose body ends early is answered 400; a reply says
//    "Connection: close" when its request does, or when process_request was told to close.
//  - bind_to_port and bind_to_any_port leave svr_sock_ listening; listen() binds, then runs what
//    listen_after_bind runs.
//  - The protected members svr_sock_ (INVALID_SOCKET once stop() has run), keep_alive_max_count_,
//    keep_alive_timeout_sec_, the read and write time-outs, and payload_max_length_.
//  - httplib::detail::parse_range_header.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "http_server::Server was written against cpp-httplib 0.11.4 and relies on its insides: "
              "re-check src/http_server/server.hpp and server.cpp against this version of the library, "
              "then update the version here");

namespace quillbay::http_server {

class ConnectionStream;
enum class Readiness;

// How long a request may take to come in, besides the read time-out (the longest wait for any
// one read). A client on this machine sends its head at once and its body as fast as it is read;
// these leave room for a machine under load, and keep a client that sends a byte now and then
// from holding a connection for long.
struct RequestPace {
  // The whole head, from its first byte to its blank line.
  std::chrono::seconds head{10};
  // A body: this long, plus one second for each body_bytes_per_second bytes that have come.
  std::chrono::seconds body_grace{10};
  std::size_t body_bytes_per_second = 64 * 1024;
};

// The most connections served at once; more wait until one ends.
inline constexpr std::size_t kMaxConnectionThreads = 128;

class Server : public httplib::Server {
 public:
  Server();

  Server& set_request_pace(const RequestPace& pace);

  // As the library's, with a listening queue as long as the system allows: the library's queue
  // of five drops the sixth of a burst of connections, which the client sends again only a second
  // later.
  bool listen_after_bind();
  bool listen(const std::string& host, int port, int socket_flags = 0);

  // The adapter answers the requests it refuses through this handler: it is not the service's.
  void set_expect_100_continue_handler(Expect100ContinueHandler) = delete;

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Whether the connection's peer is a process of this process's user.
  static bool admits(int connection);
  // Waits until input is at hand on the connection, at most until `deadline`; failed once the
  // server is stopped or the socket fails.
  Readiness wait_for_input(const ConnectionStream& stream,
                           std::chrono::steady_clock::time_point deadline) const;
  void prepare_request(httplib::Request& req, ConnectionStream& stream, int refusal) const;

  RequestPace pace_;
};

// The byte ranges of a Range header value, as the library would have applied them; false when
// the value does not parse.
bool parse_byte_ranges(const std::string& value, httplib::Ranges& ranges);

}  // namespace quillbay::http_server
