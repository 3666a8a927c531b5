/*
 * Client helpers for testing a local HTTP server over loopback TCP: they build POST requests, send
 * them through HttpConnection and parse each reply's head and its Content-Length body.
 * HttpConnection buffers received bytes in pending_, so one connection can read several replies in
 * turn. The checks built on top return a text of faults that is empty when all is well.
 * overflow_refusal_faults floods the server past a size limit in three ways from a second thread
 * and compares the reply with an expected refusal, upload_chunked_around_limit sends chunked
 * bodies just under, at and over a limit, and trickle sends a request byte by byte to find where
 * the server answers.
 */
#include "http_exchange.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace quillbay::testing {
namespace {

// Rounds up, so a deadline a fraction of a millisecond away still gives poll 1 ms rather than 0. A
// deadline already passed is clamped to 0, which makes poll return at once.
int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(0, left));
}

// The largest size the kernel lets a TCP buffer grow to, from one of its tcp_rmem/tcp_wmem files
// ("min default max"); `fallback` when it cannot be read.
std::size_t largest_tcp_buffer(const char* file, std::size_t fallback) {
  std::ifstream in(file);
  std::size_t least = 0, usual = 0, most = 0;
  // Takes the third of the three numbers; a missing file or fewer than three numbers gives
  // fallback.
  return in >> least >> usual >> most ? most : fallback;
}

// More bytes than the kernel's buffers of one loopback connection can hold between a sender and
// a server that has stopped reading (the largest sizes the kernel lets both ends grow to).
std::size_t more_than_socket_buffers_hold() {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // With both files unreadable this comes to 64 + 64 + 16 = 144 MiB; the extra 16 MiB keeps the
  // total above what both buffers hold.
  return largest_tcp_buffer("/proc/sys/net/ipv4/tcp_rmem", 64 * kMiB) +
         largest_tcp_buffer("/proc/sys/net/ipv4/tcp_wmem", 64 * kMiB) + 16 * kMiB;
}

bool same_name(std::string_view a, std::string_view b) {
  // Compares without regard to case; names of different lengths never match.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool about_the_connection(std::string_view name) {
  return same_name(name, "Connection") || same_name(name, "Keep-Alive");
}

// The header fields of `reply` as name and value, in their order.
std::vector<std::pair<std::string, std::string>> header_fields(const HttpReply& reply) {
  std::vector<std::pair<std::string, std::string>> fields;
  // Skips the status line, since fields start after the first CRLF.
  std::size_t line = reply.head.find("\r\n");
  // The head ends in CRLF, so after the last field line + 2 equals the size and the loop stops.
  // For example, "HTTP/1.1 200 OK\r\nA: b\r\n" yields the single field ("A", "b").
  while (line != std::string::npos && line + 2 < reply.head.size()) {
    const std::size_t begin = line + 2;
    line = reply.head.find("\r\n", begin);
    const std::string field = reply.head.substr(begin, line - begin);
    const std::size_t colon = field.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string::npos) continue;
    // Leading spaces of the value are dropped; trailing ones are kept.
    const std::size_t value = field.find_first_not_of(' ', colon + 1);
    fields.emplace_back(field.substr(0, colon), value == std::string::npos ? "" : field.substr(value));
  }
  return fields;
}

struct Flood {
  std::optional<HttpReply> reply;
  bool ended = false;    // the server ended the connection once it had replied
  std::size_t sent = 0;  // filler bytes the connection took before the sending stopped
};

std::string request_lines(int port, const std::string& target) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\n";
}

// `head`, then `piece` over and over until `payload` bytes of it have gone, sent from another
// thread while the reply is read here.
Flood send_flood(int port, const std::string& head, const std::string& piece, std::size_t payload) {
  Flood flood;
  HttpConnection connection(port);
  if (!connection.send(head)) return flood;
  std::atomic<std::size_t> sent{0};
  // The sender runs on its own thread, so a server that stops reading blocks only that thread
  // while this one still reads the reply.
  std::thread sender([&connection, &sent, &piece, payload] {
    while (sent < payload) {
      if (!connection.send(piece)) return;
      sent += piece.size();
    }
  });
  // The timeout is long because the server may first take in a lot of filler.
  flood.reply = connection.read_reply(std::chrono::seconds(120));
  flood.ended = flood.reply && connection.ended_by_peer(std::chrono::seconds(30));
  // Ends the sending where it still goes on.
  ::shutdown(connection.fd(), SHUT_RDWR);
  // join waits for the sender, which the shutdown above has released from a blocked send; sent is
  // read only after the sender stops.
  sender.join();
  flood.sent = sent;
  return flood;
}

// A request to `target` that goes on past `limit` by `way`, `payload` bytes of it: the request's
// head and the piece sent over and over.
std::pair<std::string, std::string> overflowing_request(int port, const std::string& target,
                                                        Overflow way, std::size_t limit,
                                                        std::size_t payload) {
  switch (way) {
    case Overflow::chunked_body: {
      // Each piece is one complete chunk of 65536 bytes with the hex size line "10000\r\n", and no
      // last chunk ever follows.
      const std::string filler(std::size_t{64} << 10, 'a');
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", filler.size());
      return {json_post_head(port, target, "Transfer-Encoding: chunked\r\n"),
              size_line + filler + "\r\n"};
    }
    case Overflow::stated_length:
      // Declares limit + payload bytes of body, which then arrive in 64 KiB pieces.
      return {
          json_post_head(port, target, "Content-Length: " + std::to_string(limit + payload) + "\r\n"),
          std::string(std::size_t{64} << 10, 'a')};
    case Overflow::header_lines: break;
  }
  // The head is the request lines without the blank line that ends a head, and each piece is one
  // more 8000-byte header line, so the head only grows.
  return {request_lines(port, target), "X-Filler: " + std::string(8000, 'a') + "\r\n"};
}

const char* name_of(Overflow way) {
  switch (way) {
    case Overflow::chunked_body: return "chunked body";
    case Overflow::stated_length: return "stated length";
    case Overflow::header_lines: break;
  }
  return "header lines";
}

}  // namespace

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Closes the socket and returns -1 when the connection fails.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string HttpReply::header(std::string_view name) const {
  // Returns the value of the first field with that name, ignoring case; an absent field and an
  // empty value both give an empty string.
  for (const auto& [field, value] : header_fields(*this)) {
    if (same_name(field, name)) return value;
  }
  return {};
}

HttpConnection::HttpConnection(int port) : fd_(connect_loopback(port)) {}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Loops over partial sends. MSG_NOSIGNAL turns a peer that has closed into an error instead of
    // a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Both 0 and an error end the send with false.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HttpConnection::finish_sending() { return ::shutdown(fd_, SHUT_WR) == 0; }

bool HttpConnection::open_and_quiet() const {
  pollfd p{fd_, POLLIN, 0};
  // poll with a zero timeout checks without waiting. An ended connection counts as readable, so it
  // gives false too.
  return pending_.empty() && ::poll(&p, 1, 0) == 0;
}

bool HttpConnection::receive_more(std::chrono::steady_clock::time_point deadline) {
  pollfd p{fd_, POLLIN, 0};
  // Gives false on timeout, end of stream or error; one recv reads at most 16 KiB into pending_.
  if (::poll(&p, 1, milliseconds_until(deadline)) <= 0) return false;
  char buffer[16384];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<HttpReply> HttpConnection::read_reply(std::chrono::milliseconds timeout) {
  // One deadline covers both the head and the body.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!receive_more(deadline)) return std::nullopt;
  }
  HttpReply reply;
  // Keeps the CRLF that ends the last field, so header_fields sees that line as ended.
  reply.head = pending_.substr(0, head_end + 2);
  // Accepts any HTTP/1.x status line; anything else gives nullopt.
  if (std::sscanf(reply.head.c_str(), "HTTP/1.%*d %d", &reply.status) != 1) return std::nullopt;
  const std::string length = reply.header("Content-Length");
  // The body length comes only from Content-Length and is zero without it, so a chunked reply body
  // is not read.
  const std::size_t body_length = length.empty() ? 0 : std::stoul(length);
  const std::size_t body_begin = head_end + 4;
  while (pending_.size() < body_begin + body_length) {
    if (!receive_more(deadline)) return std::nullopt;
  }
  reply.body = pending_.substr(body_begin, body_length);
  // Bytes past this reply stay in pending_ for the next read_reply.
  pending_.erase(0, body_begin + body_length);
  return reply;
}

bool HttpConnection::ended_by_peer(std::chrono::milliseconds timeout) {
  // Unread bytes mean the peer sent more, not that it ended the connection.
  if (!pending_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  // recv returns 0 at end of stream and below 0 on an error such as a reset, and both count as
  // ended. A received byte means the connection is still open, and that byte is dropped.
  return ::recv(fd_, &byte, 1, 0) <= 0;
}

std::optional<HttpReply> reply_to(int port, const std::string& request) {
  // Uses a fresh connection for each request, closed when it goes out of scope.
  HttpConnection connection(port);
  if (!connection.send(request)) return std::nullopt;
  return connection.read_reply(std::chrono::seconds(60));
}

std::string chunked(std::string_view body, std::size_t chunk_size) {
  std::string out;
  char size_line[32];
  // For example, "abcdefghij" in chunks of 4 gives
  // "4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n"; an empty body gives only the closing last
  // chunk.
  for (std::size_t at = 0; at < body.size(); at += chunk_size) {
    const std::string_view chunk = body.substr(at, chunk_size);
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    out.append(size_line).append(chunk).append("\r\n");
  }
  return out + "0\r\n\r\n";
}

std::string json_post_head(int port, const std::string& target, const std::string& fields) {
  // Each of fields must end in CRLF; the blank line that ends the head is added here.
  return request_lines(port, target) + fields + "\r\n";
}

std::string json_post(int port, const std::string& target, const std::string& body,
                      const std::string& fields) {
  return json_post_head(port, target,
                        fields + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
         body;
}

std::string filler_fields(std::size_t count) {
  std::string fields;
  // The fields are named X-Field-0, X-Field-1 and onward, each with the value 1.
  for (std::size_t i = 0; i < count; ++i) fields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  return fields;
}

std::optional<HttpReply> post_past_limit_with_length(int port, const std::string& target,
                                                     std::size_t limit) {
  // Sends only a head announcing limit + 1 bytes and no body, so the server must answer from the
  // stated length alone.
  return reply_to(port,
                  json_post_head(port, target, "Content-Length: " + std::to_string(limit + 1) + "\r\n"));
}

std::string overflow_refusal_faults(int port, const std::vector<std::string>& targets, std::size_t limit,
                                    const std::vector<Overflow>& ways, const HttpReply& refusal) {
  // Enough both to pass the limit and to fill the connection's buffers on top of it.
  const std::size_t payload = limit + more_than_socket_buffers_hold();
  std::string faults;
  for (const auto& target : targets) {
    for (const Overflow way : ways) {
      const auto [head, piece] = overflowing_request(port, target, way, limit, payload);
      const Flood flood = send_flood(port, head, piece, payload);
      const std::string at = target + " (" + name_of(way) + "): ";
      if (!flood.reply) {
        faults += at + "no reply; ";
        continue;
      }
      const HttpReply& reply = *flood.reply;
      if (reply.status != refusal.status)
        faults += at + "status " + std::to_string(reply.status) + " instead of " +
                  std::to_string(refusal.status) + "; ";
      if (reply.body != refusal.body)
        faults += at + "body " + reply.body + " instead of " + refusal.body + "; ";
      // Every header of the refusal except the connection-related ones must appear with the same
      // value; those are checked separately below.
      for (const auto& [name, value] : header_fields(refusal)) {
        if (!about_the_connection(name) && reply.header(name) != value)
          faults += at + "no " + name + ": " + value + "; ";
      }
      if (reply.header("Connection") != "close") faults += at + "no \"Connection: close\"; ";
      if (!flood.ended) faults += at + "the connection stayed open; ";
    // A server that stops reading leaves the sender stuck once the buffers are full.
      if (flood.sent >= payload) faults += at + "all that was sent was taken; ";
    }
  }
  // Empty when every target got the expected refusal in every way.
  return faults;
}

Trickled trickle(HttpConnection& connection, std::string_view bytes,
                 std::chrono::milliseconds interval) {
  Trickled trickled;
  // trickled.sent counts the bytes the connection has taken.
  for (; trickled.sent < bytes.size(); ++trickled.sent) {
    // A server that has answered and ended the connection may refuse the byte.
    if (!connection.send(bytes.substr(trickled.sent, 1))) {
      // After a refused byte comes one last wait for a reply the server may already have sent, and
      // sent then excludes that byte.
      trickled.reply = connection.read_reply(interval);
      return trickled;
    }
    // Waits one interval after each byte; when a reply comes, the byte that drew it is counted.
    if ((trickled.reply = connection.read_reply(interval))) {
      ++trickled.sent;
      return trickled;
    }
  }
  // All bytes went out with no early reply, so it waits up to a minute for the answer.
  trickled.reply = connection.read_reply(std::chrono::minutes(1));
  return trickled;
}

ChunkedUploads upload_chunked_around_limit(int port, const std::string& target, const std::string& json,
                                           std::size_t limit, int status) {
  // json must be no longer than limit; it is padded with spaces to exactly limit bytes.
  const std::string at_limit = json + std::string(limit - json.size(), ' ');
  // Sends small chunks, the whole body in one chunk, the limit in 64 KiB chunks and in one, and
  // one byte over the limit.
  const std::vector<std::pair<std::string, std::size_t>> bodies = {
      {json, 1},
      {json, 7},
      {json, json.size()},
      {at_limit, 64 * 1024},
      {at_limit, at_limit.size()},
      {at_limit + " ", 64 * 1024},
  };
  const std::string head = json_post_head(port, target, "Transfer-Encoding: chunked\r\n");
  ChunkedUploads uploads;
  for (const auto& [body, chunk_size] : bodies) {
    const std::string label =
        std::to_string(body.size()) + " bytes in chunks of " + std::to_string(chunk_size);
    // Only the body over the limit must be refused with 413; every other body expects status.
    const int expected = body.size() > limit ? 413 : status;
    auto reply = reply_to(port, head + chunked(body, chunk_size));
    if (!reply) {
      uploads.faults += label + ": no reply; ";
    } else if (reply->status != expected) {
      uploads.faults += label + ": status " + std::to_string(reply->status) + " (" + reply->body +
                        ") instead of " + std::to_string(expected) + "; ";
    } else if (expected == status) {
      uploads.accepted.push_back(*reply);
    }
  }
  return uploads;
}

}  // namespace quillbay::testing
