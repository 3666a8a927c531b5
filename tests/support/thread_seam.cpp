#include "thread_seam.hpp"

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

// std::thread's constructor hands the new thread's state to this member of the library, which
// starts the thread (libstdc++ since GCC 6: std::thread::_M_start_thread(_State_ptr, void(*)())).
// The names below are the linker's for its wrapping of that mangled name: reserved, as the
// toolchain's own.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void __real__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE(
    std::thread* thread, std::unique_ptr<std::thread::_State> state, void (*depend)());
void __wrap__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE(
    std::thread* thread, std::unique_ptr<std::thread::_State> state, void (*depend)());
}
// NOLINTEND(bugprone-reserved-identifier)

namespace quillbay::test::thread_seam {

namespace {

struct State {
  std::mutex mutex;
  int starts = 0;
  int fail_at = -1;  // the start number that fails; -1: none
};

State& state() {
  static State s;
  return s;
}

// Counts the start; true when it is the one to fail.
bool counts_as_failed() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.starts++ == s.fail_at;
}

}  // namespace

int starts() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.starts;
}

void fail_start_after(int let_through) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.fail_at = s.starts + let_through;
}

}  // namespace quillbay::test::thread_seam

// NOLINTBEGIN(bugprone-reserved-identifier)
void __wrap__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE(
    std::thread* thread, std::unique_ptr<std::thread::_State> state, void (*depend)()) {
  // As the library does when pthread_create fails: the state goes unrun with the exception.
  if (quillbay::test::thread_seam::counts_as_failed())
    throw std::system_error(EAGAIN, std::generic_category(), "thread start refused by the test seam");
  __real__ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE(
      thread, std::move(state), depend);
}
// NOLINTEND(bugprone-reserved-identifier)
