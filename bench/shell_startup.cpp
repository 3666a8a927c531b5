// The program's own start-up, ended at its first frame: everything `run` does (context thread,
// plug-ins, window, page from the embedded assets, set-up hook with config.json and the
// sidecar's start). At the first frame painted after the page has loaded it prints
// "ready <ns>", the monotonic clock (CLOCK_MONOTONIC) in nanoseconds, then exits through the same
// path as closing the window, or with --stay keeps running.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "startup/startup.hpp"

int main(int argc, char** argv) {
  const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  quillbay::shell::App app = quillbay::startup::build_application();
  app.run([stay](const quillbay::shell::AppHandle& handle, quillbay::shell::RunEvent event) {
    quillbay::startup::on_run_event(handle, event);
    if (event != quillbay::shell::RunEvent::FirstFrame) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("ready %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    if (!stay) handle.exit(0);
  });
}
