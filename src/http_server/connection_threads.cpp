#include "http_server/connection_threads.hpp"

#include <iterator>
#include <utility>

namespace quillbay::http_server {

ConnectionThreads::ConnectionThreads(std::size_t limit, std::chrono::milliseconds idle_end)
    : limit_(limit == 0 ? 1 : limit), idle_end_(idle_end) {}

ConnectionThreads::~ConnectionThreads() { shutdown(); }

void ConnectionThreads::enqueue(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  join_finished();
  tasks_.push_back(std::move(task));
  if (idle_ >= tasks_.size()) {
    work_.notify_one();
  } else if (threads_.size() < limit_) {
    // The new thread takes its own place in the list only once it has finished, under the lock
    // held here, so the thread object is in place before the thread can look at it.
    const auto self = threads_.emplace(threads_.end());
    *self = std::thread([this, self] { run(self); });
  }
}

void ConnectionThreads::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  // Nothing is enqueued any more: only the threads themselves touch the lists now, and they only
  // add themselves to finished_.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  std::lock_guard lock(mutex_);
  threads_.clear();
  finished_.clear();
}

void ConnectionThreads::run(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = work_.wait_for(lock, idle_end_, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) {
      if (stopping_ || !woken) break;
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  finished_.push_back(self);
}

void ConnectionThreads::join_finished() {
  for (const auto& thread : finished_) {
    // It has left run(): the join waits only for its last steps.
    thread->join();
    threads_.erase(thread);
  }
  finished_.clear();
}

}  // namespace quillbay::http_server
