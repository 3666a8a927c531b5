// A seam at the start of a std::thread, for tests of what the program does when the system
// cannot give it a thread. A test executable that links the target thread_seam has every start
// of a std::thread in its code (the program's libraries included) wrapped by the linker
// (--wrap of the library call the std::thread constructor makes), so each passes through here.
#pragma once

namespace quillbay::test::thread_seam {

// How many threads the code has started (or tried to) since the process began.
int starts();

// Of the threads started from now on, lets `let_through` start and makes the next one fail as
// the system does when it has no thread to give: the constructor throws std::system_error with
// EAGAIN, the thread's function and arguments destroyed unrun. Later starts go through again.
void fail_start_after(int let_through);

}  // namespace quillbay::test::thread_seam
