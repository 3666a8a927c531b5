/*
 * Runs a function that builds the application context on its own thread with a larger stack, and
 * hands back its value or the text of what it threw. The job lives on the caller's stack and is
 * shared by address; the caller joins before reading it, so the thread's writes are seen without
 * locking.
 */
#include <pthread.h>

#include <exception>
#include <optional>

#include "base/os_error.hpp"
#include "base/result.hpp"
#include "startup/startup.hpp"

namespace quillbay::startup {

namespace {

struct ContextJob {
  std::function<context::AppContext()> build;
  std::optional<context::AppContext> result;
  std::string failure;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result.emplace(job->build());
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

Result<context::AppContext, ContextThreadError> build_context_on_thread(
    std::function<context::AppContext()> build) {
  ContextJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    return std::unexpected(ContextThreadError{true, base::os_error_text(created)});
  }
  pthread_join(thread, nullptr);
  // No value means `build` threw; `failure` then holds its message, or "unknown error" for an
  // exception not derived from std::exception.
  if (!job.result) return std::unexpected(ContextThreadError{false, job.failure});
  return std::move(*job.result);
}

}  // namespace quillbay::startup
