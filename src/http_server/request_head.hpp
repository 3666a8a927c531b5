// The head of a request (its request line, header fields and the blank line after them) read off
// a connection within limits of size, field count and time, before the server library parses it.
// The library caps each line only once the line is whole, and not the number of lines: a client
// could have it keep any amount of header text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "http_server/connection_stream.hpp"

namespace quillbay::http_server {

struct HeadLimits {
  std::size_t max_bytes = 64 * 1024;  // the whole head, its request line and blank line included
  std::size_t max_fields = 100;       // header lines
};

enum class HeadEnd {
  complete,   // up to and with the blank line
  too_large,  // past a limit; nothing more was read
  timed_out,  // the wait gave up before the head was whole
  ended,      // the connection ended, failed or was given up first
};

struct RequestHead {
  HeadEnd end = HeadEnd::ended;
  std::string bytes;                  // what was read of the head, as it came
  std::size_t request_line_size = 0;  // with its line feed; 0 while it is not whole
};

// Reads a head as the library reads it: lines end at a line feed, the first line is the request
// line, and the first later line that is a bare CRLF ends the head; no byte after it is read.
// `wait_for_input` is asked before each read that would wait for the socket: ready to read on,
// timed_out when the head's time is up, failed to give up.
RequestHead read_request_head(ConnectionStream& stream, const HeadLimits& limits,
                              const std::function<Readiness()>& wait_for_input);

}  // namespace quillbay::http_server
