/*
 * Reads a request head a byte at a time into a string and stops at the blank line, at a size or
 * field limit, on a time-out, or when the stream ends. The caller's wait is asked only when the
 * stream has no bytes buffered.
 */
#include "http_server/request_head.hpp"

namespace quillbay::http_server {

RequestHead read_request_head(ConnectionStream& stream, const HeadLimits& limits,
                              const std::function<Readiness()>& wait_for_input) {
  RequestHead head;
  std::size_t line_begin = 0;
  std::size_t fields = 0;
  for (;;) {
    if (!stream.has_input_at_hand()) {
      switch (wait_for_input()) {
        case Readiness::ready: break;
        case Readiness::timed_out: head.end = HeadEnd::timed_out; return head;
        case Readiness::failed: head.end = HeadEnd::ended; return head;
      }
    }
    // A byte at a time, so that what follows the head stays in the stream; the stream reads the
    // socket in blocks.
    char byte;
    if (stream.read(&byte, 1) != 1) {
      head.end = HeadEnd::ended;
      return head;
    }
    head.bytes += byte;
    if (head.bytes.size() > limits.max_bytes) {
      head.end = HeadEnd::too_large;
      return head;
    }
    if (byte != '\n') continue;

    // The size includes the line feed, so a bare CRLF line is 2.
    const std::size_t line_size = head.bytes.size() - line_begin;
    line_begin = head.bytes.size();
    // The first line to come whole is the request line. Every later line is either the blank line
    // or a field.
    if (head.request_line_size == 0) {
      head.request_line_size = line_size;
    } else if (line_size == 2 && head.bytes[head.bytes.size() - 2] == '\r') {
      head.end = HeadEnd::complete;
      return head;
    } else if (++fields > limits.max_fields) {
      head.end = HeadEnd::too_large;
      return head;
    }
  }
}

}  // namespace quillbay::http_server
