// What the supervisor makes of the sidecar's output lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbay::sidecar_supervisor {

// A standard-output line (bytes, terminator included) read as a port announcement: decoded as
// UTF-8 with invalid sequences as U+FFFD, trimmed of Unicode white space, and then exactly one
// JSON object whose member "port" is a number written without sign, fraction or exponent and
// at most 2^64-1. Gives that number modulo 65536, or nothing for any other line.
std::optional<std::uint16_t> parse_port_announcement(std::string_view line);

// The echo of a standard-error line: "[sidecar] ", the line decoded as UTF-8 (invalid sequences
// as U+FFFD) with its own terminator, and one more line feed.
std::string stderr_echo(std::string_view line);

}  // namespace quillbay::sidecar_supervisor
