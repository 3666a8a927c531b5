// The threads that serve a server's connections: one thread for each connection being served, up
// to a limit. A connection holds its thread while it is idle or sends its request slowly (each
// bounded by the server's time limits), so a fixed handful of threads would let a few such
// connections hold up every other; here they hold up nothing until the limit is reached, and a
// connection accepted then waits for the first thread to come free. Threads left without work for
// a while end, so the count falls back after a burst.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quillbay::http_server {

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t limit,
                             std::chrono::milliseconds idle_end = std::chrono::seconds(30));
  ~ConnectionThreads() override;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  void enqueue(std::function<void()> task) override;
  // Runs the tasks still waiting, then ends every thread; nothing may be enqueued after it.
  void shutdown() override;

 private:
  using Threads = std::list<std::thread>;
  void run(Threads::iterator self);
  // Joins the threads that have left run(); `mutex_` is held.
  void join_finished();

  const std::size_t limit_;
  const std::chrono::milliseconds idle_end_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> tasks_;
  Threads threads_;
  std::vector<Threads::iterator> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace quillbay::http_server
