// The threads that serve a server's connections: each task a thread of its own up to the limit,
// the rest waiting for one to come free, and threads that ended for want of work replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "http_server/connection_threads.hpp"

namespace quillbay::http_server {
namespace {

using namespace std::chrono_literals;

// Tasks that each hold their thread until they are let go.
class HeldTasks {
 public:
  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++running_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return let_go_; });
      --running_;
      ++done_;
      changed_.notify_all();
    };
  }
  // Whether `count` run at once within `limit`, which only guards against a hang.
  bool running_reaches(int count, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return running_ == count; });
  }
  int running() {
    std::lock_guard lock(mutex_);
    return running_;
  }
  bool all_done(int count) {
    {
      std::lock_guard lock(mutex_);
      let_go_ = true;
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return done_ == count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int done_ = 0;
  bool let_go_ = false;
};

TEST(ConnectionThreads, EachTaskRunsAtOnceUpToTheLimitAndTheRestWait) {
  ConnectionThreads threads(3, 50ms);
  HeldTasks first;
  for (int i = 0; i < 4; ++i) threads.enqueue(first.task());
  ASSERT_TRUE(first.running_reaches(3));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(first.running(), 3) << "a fourth task ran past the limit";
  EXPECT_TRUE(first.all_done(4)) << "the task that waited was not run";

  // The threads end once they have had nothing to do for a while; new ones take their place.
  std::this_thread::sleep_for(300ms);
  HeldTasks second;
  for (int i = 0; i < 3; ++i) threads.enqueue(second.task());
  EXPECT_TRUE(second.running_reaches(3));
  EXPECT_TRUE(second.all_done(3));
  threads.shutdown();
}

// Tasks still waiting when the threads are shut down are run first.
TEST(ConnectionThreads, ShutdownRunsTheTasksThatWait) {
  ConnectionThreads threads(1);
  HeldTasks held;
  std::mutex mutex;
  int ran = 0;
  threads.enqueue(held.task());
  for (int i = 0; i < 5; ++i) {
    threads.enqueue([&] {
      std::lock_guard lock(mutex);
      ++ran;
    });
  }
  ASSERT_TRUE(held.running_reaches(1));
  // The shutdown begins while the five wait behind the held task.
  std::thread let_go([&] {
    std::this_thread::sleep_for(100ms);
    held.all_done(1);
  });
  threads.shutdown();
  let_go.join();
  EXPECT_EQ(ran, 5);
}

}  // namespace
}  // namespace quillbay::http_server
