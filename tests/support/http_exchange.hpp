// HTTP exchanges that a client library hides, for the tests of the programs' HTTP servers:
// several requests on one kept-alive connection, a request whose head or body never ends sent
// while the reply is read, requests sent a byte at a time, and a client that ends its sending.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbay::testing {

// A TCP connection to 127.0.0.1:`port`; -1 when it is refused.
int connect_loopback(int port);

struct HttpReply {
  int status = 0;
  std::string head;  // the status line and the header fields, each with its CRLF
  std::string body;
  // The first value of the header field `name` (any case); empty when there is none.
  std::string header(std::string_view name) const;
};

class HttpConnection {
 public:
  explicit HttpConnection(int port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends all of `bytes`; false when the peer does not take them (reset, or closed).
  bool send(std::string_view bytes);
  // Ends the sending (shutdown(SHUT_WR)); what the peer sends can still be read.
  bool finish_sending();
  // The next reply: status line, header fields and as much body as its Content-Length says (an
  // interim 1xx reply has none). Nothing when the connection ends or `timeout` passes first.
  std::optional<HttpReply> read_reply(std::chrono::milliseconds timeout);
  // Whether the peer ends the connection (an end of input or a reset) within `timeout` and sends
  // nothing more before that.
  bool ended_by_peer(std::chrono::milliseconds timeout);
  // Whether the peer has neither sent anything that was not read nor ended the connection yet.
  bool open_and_quiet() const;

 private:
  // Receives more into pending_; false at the end of the connection, an error or the deadline.
  bool receive_more(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string pending_;
};

// The reply to `request` sent whole on a new connection; nothing when none comes.
std::optional<HttpReply> reply_to(int port, const std::string& request);

// `body` in chunked transfer coding, in chunks of `chunk_size` bytes, with the last chunk.
std::string chunked(std::string_view body, std::size_t chunk_size);

// The reply to a JSON POST to `target` that states a length of `limit` + 1 bytes, sent without
// its body: a refusal must come before any of it.
std::optional<HttpReply> post_past_limit_with_length(int port, const std::string& target,
                                                     std::size_t limit);

// The ways a JSON POST can go on past a limit without end.
enum class Overflow {
  chunked_body,   // a chunked body
  stated_length,  // a body whose stated length is past the limit
  header_lines,   // header lines of 8,000 bytes and no blank line
};

// For each of `targets` and each of `ways`, what keeps a JSON POST that sends far more than
// `limit` bytes that way (more than the kernel's buffers of the connection can hold besides)
// from being refused as `refusal` was (the same status, body and header fields but those about
// the connection), with the connection ended after the reply ("Connection: close" said, then
// done) before the server had taken all that was sent. The bytes are sent from another thread
// while the reply is read. Empty when nothing does.
std::string overflow_refusal_faults(int port, const std::vector<std::string>& targets, std::size_t limit,
                                    const std::vector<Overflow>& ways, const HttpReply& refusal);

// The head of a JSON POST to `target` with `fields` (each with its CRLF) and the blank line.
std::string json_post_head(int port, const std::string& target, const std::string& fields);
// A whole JSON POST to `target` of `body`, with its length and `fields` besides.
std::string json_post(int port, const std::string& target, const std::string& body,
                      const std::string& fields = "");
// `count` short header fields of made-up names, each with its CRLF.
std::string filler_fields(std::size_t count);

struct Trickled {
  std::size_t sent = 0;  // bytes sent before the server answered, or all of them
  std::optional<HttpReply> reply;
};

// Sends `bytes` a byte at a time, `interval` apart, and stops as soon as a reply comes (or the
// connection ends); when all have been sent, waits for the reply up to a minute.
Trickled trickle(HttpConnection& connection, std::string_view bytes, std::chrono::milliseconds interval);

struct ChunkedUploads {
  std::string faults;               // what was not answered as expected; empty when nothing
  std::vector<HttpReply> accepted;  // the replies to the bodies within the limit
};

// Sends `json` to `target` in chunked coding, each time on a new connection: in chunks of 1 and 7
// bytes and in one chunk, then padded with blanks (JSON allows them after the value) to exactly
// `limit` bytes, in chunks of 64 KiB and in one chunk. Each of these must be answered with
// `status`; the same padded to one byte over the limit must be refused with 413.
ChunkedUploads upload_chunked_around_limit(int port, const std::string& target, const std::string& json,
                                           std::size_t limit, int status);

}  // namespace quillbay::testing
