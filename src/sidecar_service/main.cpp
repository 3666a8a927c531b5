// The sidecar: a local HTTP service that records the microphone, measures, serves and transcribes
// audio files for the Quillbay window. Started by the program with its process id as the only
// argument; announces its port as {"port":N} on standard output; ends when that process ends.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "http_server/server.hpp"
#include "sidecar_service/audio_decoder.hpp"
#include "sidecar_service/host_watch.hpp"
#include "sidecar_service/http_service.hpp"
#include "sidecar_service/recorder.hpp"
#include "sidecar_service/transcriber.hpp"

#ifndef SIDECAR_SPEECH_MODEL_DIR
#error "SIDECAR_SPEECH_MODEL_DIR must name the folder of the US English speech model"
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sidecar HOST_PID\n");
    return 2;
  }
  auto host = quillbay::sidecar_service::parse_host_pid(argv[1]);
  if (!host) {
    std::fprintf(stderr, "sidecar: %s\n", host.error().c_str());
    return 2;
  }
  // Writes to a client that went away must fail, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Before any thread exists, so that every thread leaves SIGTERM and SIGINT to the watch.
  auto watch = quillbay::sidecar_service::HostWatch::start(*host);
  if (!watch) {
    std::fprintf(stderr, "sidecar: %s\n", watch.error().c_str());
    return 1;
  }

  quillbay::sidecar_service::quiet_ffmpeg_log();
  quillbay::sidecar_service::quiet_pocketsphinx_log();
  quillbay::sidecar_service::Recorder recorder(quillbay::sidecar_service::open_pulse_source);
  quillbay::sidecar_service::Transcriber transcriber(SIDECAR_SPEECH_MODEL_DIR);
  quillbay::sidecar_service::ServiceContext context{recorder, transcriber};

  // Only the user this process runs as is served: another user of the machine reaches the port too.
  quillbay::http_server::Server server;
  quillbay::sidecar_service::install_routes(server, context);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "sidecar: cannot listen on 127.0.0.1\n");
    return 1;
  }
  context.port.store(port);

  std::atomic<bool> http_done{false};
  std::thread http([&] {
    if (!server.listen_after_bind()) std::fprintf(stderr, "sidecar: the HTTP server failed\n");
    http_done.store(true);
    watch->notify_server_ended();
  });
  // The socket already listens once bound: connections made from now on wait in its queue.
  std::printf("{\"port\":%d}\n", port);
  std::fflush(stdout);

  quillbay::sidecar_service::WakeReason reason = watch->wait();
  if (reason == quillbay::sidecar_service::WakeReason::host_gone)
    std::fprintf(stderr, "sidecar: host process ended, exiting\n");
  // The recording's file is finished before anything else, then the server drains and ends.
  recorder.shutdown();
  // A stop that comes before the server thread has begun to listen does nothing: repeat it.
  while (!http_done.load()) {
    server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  http.join();
  return reason == quillbay::sidecar_service::WakeReason::server_ended ? 1 : 0;
}
