// Events the running application delivers to its run-event callback, on the main thread.
#pragma once

namespace quillbay::shell {

enum class RunEvent {
  Ready,          // after the set-up hook has returned
  ExitRequested,  // the last window has closed, or the process was asked to end (SIGINT/SIGTERM);
                  // either way after the page's exit step has ended (or its time ran out)
  Exit,  // the loop is about to end; the process ends with the exit code afterwards
  PageLoaded,  // the main window's page has finished loading
  FirstFrame,  // the first frame painted after the page finished loading
};

}  // namespace quillbay::shell
