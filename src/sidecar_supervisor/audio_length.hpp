// The program's own question to the sidecar: the length of an audio file, asked as the page
// asks it (POST /audio/duration with {"wavPath": ...} on 127.0.0.1).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace quillbay::sidecar_supervisor {

struct AudioLengthFailure {
  enum class Kind {
    refused,     // the sidecar answered with an error: it cannot read the file as audio
    unanswered,  // no answer: nothing listening on the port, or no reply within the time
  };
  Kind kind;
  std::string detail;  // the sidecar's own words, or what went wrong with the request
};

// The length in seconds that the sidecar listening on `port` gives for the file at `path`.
// Waits at most `timeout` for the reply (a long file the container states no length for is
// read through first); connecting and sending are bounded on their own, by a few seconds.
Result<double, AudioLengthFailure> sidecar_audio_length(std::uint16_t port, const std::string& path,
                                                        std::chrono::seconds timeout);

}  // namespace quillbay::sidecar_supervisor
