#include "http_server/server.hpp"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>

#include "http_server/chunked_body.hpp"
#include "http_server/connection_stream.hpp"

namespace quillbay::http_server {
namespace {

// How often a kept-alive connection that waits for its next request looks whether the server
// has been stopped.
constexpr std::chrono::milliseconds kStopCheck{50};

std::chrono::microseconds duration_of(time_t sec, time_t usec) {
  return std::chrono::seconds(sec) + std::chrono::microseconds(usec);
}

}  // namespace

bool Server::admits(int /*connection*/) { return true; }

bool Server::process_and_close_socket(socket_t sock) {
  bool served = false;
  if (admits(sock)) {
    ConnectionStream stream(sock, duration_of(read_timeout_sec_, read_timeout_usec_),
                            duration_of(write_timeout_sec_, write_timeout_usec_));
    for (std::size_t left = keep_alive_max_count_; left > 0 && next_request_arrives(stream, sock);
         --left) {
      bool connection_closed = false;
      served = process_request(stream, left == 1, connection_closed,
                               [this, &stream](httplib::Request& req) { prepare_request(req, stream); });
      // A body read here that the library left unread (it reads none for a GET) was this
      // request's, not the start of the next one.
      stream.drop_replay();
      if (!served || connection_closed || stream.input_ended()) break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

bool Server::next_request_arrives(const ConnectionStream& stream, int sock) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
  while (svr_sock_ != INVALID_SOCKET) {
    // Bytes already received after the last request (a client that sends its requests without
    // waiting for the replies) are the next request.
    if (stream.has_input_at_hand()) return true;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    switch (wait_for(sock, POLLIN, std::min(kStopCheck, left))) {
      case Readiness::ready: return true;
      case Readiness::failed: return false;
      case Readiness::timed_out: break;
    }
  }
  return false;
}

void Server::prepare_request(httplib::Request& req, ConnectionStream& stream) const {
  req.ranges.clear();
  const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
  if (codings == 0) {
    if (!req.has_header("Content-Length")) req.set_header("Content-Length", "0");
    return;
  }

  // The body's length is known only once it has all come, so it is read here, where the limit
  // can be kept, and handed to the library with its length as if the client had sent that.
  // A coding other than chunked alone is not served: the body cannot be told from what follows.
  ChunkedBody body;
  if (codings == 1 && ::strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0) {
    // The client waits for this before it sends the body; the library would send it only later.
    if (req.get_header_value("Expect") == "100-continue") {
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream.write(kContinue.data(), kContinue.size());
      req.headers.erase("Expect");
    }
    body = read_chunked_body(stream, payload_max_length_);
  }
  req.headers.erase("Transfer-Encoding");
  req.headers.erase("Content-Length");
  if (body.end == BodyEnd::complete) {
    req.set_header("Content-Length", std::to_string(body.bytes.size()));
    stream.replay(std::move(body.bytes));
    return;
  }

  // The rest of the body stays unread, so the connection ends after the reply. The library
  // answers the request as any whose body it cannot take: a length over the limit with 413 (as
  // when the client sent that length), a body that ends early with 400.
  const bool too_large =
      body.end == BodyEnd::too_large && payload_max_length_ < std::numeric_limits<std::size_t>::max();
  req.set_header("Content-Length", too_large ? std::to_string(payload_max_length_ + 1) : "1");
  req.headers.erase("Connection");
  req.set_header("Connection", "close");
  stream.end_input();
}

bool parse_byte_ranges(const std::string& value, httplib::Ranges& ranges) {
  return httplib::detail::parse_range_header(value, ranges);
}

}  // namespace quillbay::http_server
