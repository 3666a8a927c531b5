// A request body in chunked transfer coding, read within a limit: its length is not known before
// it ends, so the size of each chunk is checked before the chunk is read, and a body that would
// pass the limit is not read any further.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

namespace quillbay::http_server {

enum class BodyEnd {
  complete,   // the whole body was read
  too_large,  // its chunks would pass the limit; the first chunk that would is left unread
  malformed,  // the coding is broken, or the input failed or ended before the last chunk
};

struct ChunkedBody {
  BodyEnd end = BodyEnd::malformed;
  std::string bytes;  // the chunks' data read so far (the whole body when complete)
};

// The longest line of the coding that is read: a chunk size with its extensions.
inline constexpr std::size_t kMaxChunkLineLength = 4096;

// Reads a chunked body from `in`, whose next byte is the body's first: each chunk is a size in
// hexadecimal digits, optionally followed by extensions (";name=value", ignored), a line end
// (CRLF; a bare LF is taken too), the chunk's data and a line end; a chunk of size 0 ends the
// body, and an empty line must follow it (trailer fields are not taken). At most `limit` bytes of
// data are read.
ChunkedBody read_chunked_body(httplib::Stream& in, std::size_t limit);

}  // namespace quillbay::http_server
