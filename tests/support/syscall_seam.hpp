// A seam at the system calls that put files in place, for tests that must see their order, stop
// the process at one of them (a write killed half-way) or have them fail. A test executable that links
// the target syscall_seam has every fsync, rename and renameat2 call of its code (the program's
// libraries included) wrapped by the linker (--wrap), so each passes through here first.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quillbay::test::seam {

// Each call as one line: "fsync <path>" (the path the descriptor has, as /proc shows it),
// "rename <from> -> <to>", "rename-noreplace <from> -> <to>", "exchange <a> <-> <b>", the
// paths as given.
void start_recording();
std::vector<std::string> stop_recording();

// Where a process is to be killed: at the first call of the kind `call` ("fsync", "rename",
// "rename-noreplace" or "exchange") whose line holds `containing`, before the call runs or,
// with `after`, right after it returned.
struct KillPoint {
  std::string call;
  std::string containing;
  bool after = false;
};

// While one lives, the calls of the kind `call` whose line holds `containing` fail with `error`
// without being made (-1 with errno set), as a full disk (ENOSPC at fsync) or an immutable file
// (EPERM at rename) fails them. One at a time.
class FailingCalls {
 public:
  FailingCalls(std::string call, std::string containing, int error);
  ~FailingCalls();
  FailingCalls(const FailingCalls&) = delete;
  FailingCalls& operator=(const FailingCalls&) = delete;
};

// Runs `body` in a child process that is killed with SIGKILL at `point`, as a power-less
// `kill -9` would end it there. True when the child was killed there; false when it ended
// otherwise (the point was never reached). The child's id is given back in `child` (it has
// ended and been reaped by then).
bool killed_at(const KillPoint& point, const std::function<void()>& body, pid_t* child = nullptr);

}  // namespace quillbay::test::seam
