// A cpp-httplib server of the program's own kind run inside a test: bound to a free loopback
// port, listening on a thread of its own until the test stops it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <future>
#include <thread>

namespace quillbay::testing {

template <class ServerType>
class ServerThread {
 public:
  // `server` has its routes and settings; it must outlive this object.
  explicit ServerThread(ServerType& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    listening_ = std::async(std::launch::async, [this] { return server_.listen_after_bind(); });
    // stop() does nothing before the server runs: wait until it does.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_.is_running() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServerThread() {
    if (listening_.valid()) stop_and_wait(std::chrono::seconds(600));
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  int port() const { return port_; }
  bool running() const { return server_.is_running(); }

  // Stops the server; whether it has ended (its connections too) within `limit`, which only
  // guards against a hang.
  bool stop_and_wait(std::chrono::seconds limit) {
    server_.stop();
    if (listening_.wait_for(limit) != std::future_status::ready) return false;
    listening_.get();
    return true;
  }

 private:
  ServerType& server_;
  int port_ = 0;
  std::future<bool> listening_;
};

}  // namespace quillbay::testing
