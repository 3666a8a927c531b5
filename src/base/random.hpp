// The system's random source, for identifiers and secrets.
#pragma once

#include <span>

namespace quillbay::base {

// Fills `out` from the kernel's random source (getrandom, waiting until it is ready). A failure
// ends the program at once (exit_with_failure, handlers skipped: any thread may ask): whatever
// would be made from the bytes could repeat or be guessed.
void fill_random(std::span<unsigned char> out);

}  // namespace quillbay::base
