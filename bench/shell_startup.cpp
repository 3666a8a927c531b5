// The program's own start-up, ended at its first frame: everything `run` does (context thread,
// plug-ins, window, page from the embedded assets, set-up hook with config.json and the
// sidecar's start), then an ordinary exit through the same path as closing the window.
// With --stay it keeps running and prints "ready" at the first frame.
#include <cstdio>
#include <cstring>

#include "startup/startup.hpp"

int main(int argc, char** argv) {
  const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  quillbay::shell::App app = quillbay::startup::build_application();
  app.run([stay](const quillbay::shell::AppHandle& handle, quillbay::shell::RunEvent event) {
    quillbay::startup::on_run_event(handle, event);
    if (event != quillbay::shell::RunEvent::FirstFrame) return;
    if (stay) {
      std::printf("ready\n");
      std::fflush(stdout);
    } else {
      handle.exit(0);
    }
  });
}
