#include "http_server/server.hpp"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "http_server/chunked_body.hpp"
#include "http_server/connection_stream.hpp"
#include "http_server/connection_threads.hpp"
#include "http_server/peer_user.hpp"
#include "http_server/request_head.hpp"

namespace quillbay::http_server {
namespace {

// How often a connection that waits for a request looks whether the server has been stopped.
constexpr std::chrono::milliseconds kStopCheck{50};

// The header field by which prepare_request hands a refusal to the Expect handler. Whatever a
// client sends under this name is removed first.
constexpr const char* kRefusalField = "Quillbay-Refusal";

std::chrono::microseconds duration_of(time_t sec, time_t usec) {
  return std::chrono::seconds(sec) + std::chrono::microseconds(usec);
}

// The head the library is given for a request refused before its head was whole: its request
// line when that came whole (so that the refusal is logged with it), and nothing else.
std::string head_of_refused(const RequestHead& head) {
  if (head.request_line_size == 0) return "GET / HTTP/1.1\r\n\r\n";
  return head.bytes.substr(0, head.request_line_size) + "\r\n";
}

// The request is answered with `status` and nothing more of it is read: the library sends the
// Expect handler's status as the whole reply, before routing, and "Connection: close" with it.
void refuse(httplib::Request& req, ConnectionStream& stream, int status) {
  for (const char* field : {"Connection", "Expect", "Transfer-Encoding", "Content-Length"})
    req.headers.erase(field);
  req.set_header("Connection", "close");
  req.set_header("Expect", "100-continue");
  req.set_header(kRefusalField, std::to_string(status));
  stream.end_input();
}

}  // namespace

Server::Server() {
  new_task_queue = [] { return new ConnectionThreads(kMaxConnectionThreads); };
  httplib::Server::set_expect_100_continue_handler(
      [](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header(kRefusalField)) return 100;
        res.status = std::stoi(req.get_header_value(kRefusalField));
        return res.status;
      });
}

Server& Server::set_request_pace(const RequestPace& pace) {
  pace_ = pace;
  return *this;
}

bool Server::listen_after_bind() {
  const socket_t sock = svr_sock_;
  // Listening again on a listening socket sets the length of its queue.
  if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  return httplib::Server::listen_after_bind();
}

bool Server::listen(const std::string& host, int port, int socket_flags) {
  return bind_to_port(host, port, socket_flags) && listen_after_bind();
}

bool Server::admits(int connection) {
  auto owner = loopback_peer_uid(connection);
  return owner && *owner == ::geteuid();
}

bool Server::process_and_close_socket(socket_t sock) {
  bool served = false;
  if (admits(sock)) {
    ConnectionStream stream(sock, duration_of(read_timeout_sec_, read_timeout_usec_),
                            duration_of(write_timeout_sec_, write_timeout_usec_));
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      const auto idle_end =
          std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
      if (wait_for_input(stream, idle_end) != Readiness::ready) break;
      // The head's time runs from its first byte.
      const auto head_end = std::chrono::steady_clock::now() + pace_.head;
      RequestHead head =
          read_request_head(stream, HeadLimits{}, [&] { return wait_for_input(stream, head_end); });
      int refusal = 0;
      switch (head.end) {
        case HeadEnd::complete: stream.replay(std::move(head.bytes)); break;
        case HeadEnd::too_large: refusal = 431; break;
        case HeadEnd::timed_out: refusal = 408; break;
        case HeadEnd::ended: break;
      }
      if (head.end == HeadEnd::ended) break;
      if (refusal != 0) {
        stream.replay(head_of_refused(head));
        stream.end_input();
      }

      bool connection_closed = false;
      served = process_request(
          stream, left == 1 || refusal != 0, connection_closed,
          [this, &stream, refusal](httplib::Request& req) { prepare_request(req, stream, refusal); });
      // What is left of the head (the library reads none of it after a request line that does
      // not parse) or of a body read here was this request's, not the start of the next one.
      stream.drop_replay();
      stream.stop_pacing();
      if (!served || connection_closed || stream.input_ended()) break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

Readiness Server::wait_for_input(const ConnectionStream& stream,
                                 std::chrono::steady_clock::time_point deadline) const {
  while (svr_sock_ != INVALID_SOCKET) {
    // Bytes already received (after the last request, from a client that sends its requests
    // without waiting for the replies, or the rest of a head) need no wait.
    if (stream.has_input_at_hand()) return Readiness::ready;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Readiness::timed_out;
    const Readiness socket = wait_for(stream.socket(), POLLIN, std::min(kStopCheck, left));
    if (socket != Readiness::timed_out) return socket;
  }
  return Readiness::failed;
}

void Server::prepare_request(httplib::Request& req, ConnectionStream& stream, int refusal) const {
  req.ranges.clear();
  req.headers.erase(kRefusalField);
  if (refusal != 0) return refuse(req, stream, refusal);

  const std::size_t codings = req.get_header_value_count("Transfer-Encoding");
  if (codings == 0) {
    if (!req.has_header("Content-Length")) {
      req.set_header("Content-Length", "0");
    } else if (req.get_header_value<std::uint64_t>("Content-Length") > payload_max_length_) {
      // Read as the library reads it, the first of them.
      return refuse(req, stream, 413);
    }
    stream.pace_reads(pace_.body_grace, pace_.body_bytes_per_second);
    return;
  }

  // The body's length is known only once it has all come, so it is read here, where the limit
  // can be kept, and handed to the library with its length as if the client had sent that.
  // A coding other than chunked alone is not served: the body cannot be told from what follows.
  if (codings != 1 || ::strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") != 0)
    return refuse(req, stream, 400);
  // The client waits for this before it sends the body; the library would send it only later.
  if (req.get_header_value("Expect") == "100-continue") {
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream.write(kContinue.data(), kContinue.size());
    req.headers.erase("Expect");
  }
  stream.pace_reads(pace_.body_grace, pace_.body_bytes_per_second);
  ChunkedBody body = read_chunked_body(stream, payload_max_length_);
  // The rest of a body not taken stays unread, so the connection ends after the reply.
  if (body.end != BodyEnd::complete)
    return refuse(req, stream, body.end == BodyEnd::too_large ? 413 : 400);
  req.headers.erase("Transfer-Encoding");
  req.headers.erase("Content-Length");
  req.set_header("Content-Length", std::to_string(body.bytes.size()));
  stream.replay(std::move(body.bytes));
}

bool parse_byte_ranges(const std::string& value, httplib::Ranges& ranges) {
  return httplib::detail::parse_range_header(value, ranges);
}

}  // namespace quillbay::http_server
