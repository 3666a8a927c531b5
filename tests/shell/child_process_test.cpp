#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_support.hpp"
#include "../support/thread_seam.hpp"
#include "base/os_error.hpp"
#include "shell/child_process.hpp"

namespace quillbay::shell {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  LineSplitter splitter;
  auto emit = [&](std::string line) { lines.push_back(std::move(line)); };
  for (const auto& chunk : chunks) splitter.feed(chunk, emit);
  splitter.finish(emit);
  return lines;
}

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Lines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Lines, FollowTheLineRule) { EXPECT_EQ(split(GetParam().chunks), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Chunks, Lines,
    ::testing::Values(SplitCase{"lf", {"a\nb\n"}, {"a\n", "b\n"}},
                      SplitCase{"crlf_together", {"a\r\nb"}, {"a\r\n", "b"}},
                      SplitCase{"cr_alone", {"a\rb\r"}, {"a\r", "b\r"}},
                      SplitCase{"lf_wins_over_earlier_cr", {"a\rb\n"}, {"a\rb\n"}},
                      SplitCase{"crlf_split_across_reads", {"a\r", "\nb\n"}, {"a\r", "\n", "b\n"}},
                      SplitCase{"line_across_reads", {"ab", "c\nd"}, {"abc\n", "d"}},
                      SplitCase{"empty_lines", {"\n\n"}, {"\n", "\n"}}, SplitCase{"nothing", {}, {}}),
    [](const ::testing::TestParamInfo<SplitCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(EventChannel, HoldsOneEventAndEndsAfterTheLastSender) {
  auto channel = std::make_shared<EventChannel>(2);
  std::thread a([&] {
    for (int i = 0; i < 50; ++i) channel->send({ProcessEvent::Kind::Stdout, std::to_string(i), 0});
    channel->sender_done();
  });
  std::thread b([&] {
    for (int i = 0; i < 50; ++i) channel->send({ProcessEvent::Kind::Stderr, std::to_string(i), 0});
    channel->sender_done();
  });
  ProcessEvents events(channel);
  int next_out = 0, next_err = 0;
  while (auto event = events.next()) {
    int& next = event->kind == ProcessEvent::Kind::Stdout ? next_out : next_err;
    EXPECT_EQ(event->data, std::to_string(next));  // each stream keeps its order
    ++next;
  }
  a.join();
  b.join();
  EXPECT_EQ(next_out, 50);
  EXPECT_EQ(next_err, 50);
}

TEST(ChildProcess, DeliversLinesThenTermination) {
  Command command("/bin/sh");
  command.arg("-c").arg("printf 'one\\ntwo'; printf 'err\\n' >&2; exit 4");
  auto spawned = command.spawn();
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  std::vector<std::string> out, err;
  bool terminated = false;
  int status = -1;
  while (auto event = spawned->events.next()) {
    EXPECT_FALSE(terminated) << "an event after the termination";
    switch (event->kind) {
      case ProcessEvent::Kind::Stdout: out.push_back(event->data); break;
      case ProcessEvent::Kind::Stderr: err.push_back(event->data); break;
      case ProcessEvent::Kind::Error: ADD_FAILURE() << event->data; break;
      case ProcessEvent::Kind::Terminated:
        terminated = true;
        status = event->status;
        break;
    }
  }
  EXPECT_EQ(out, (std::vector<std::string>{"one\n", "two"}));
  EXPECT_EQ(err, (std::vector<std::string>{"err\n"}));
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_FALSE(spawned->child.kill().has_value());  // already ended
}

TEST(ChildProcess, MissingProgramFailsWithTheSystemsText) {
  auto spawned = Command("/nonexistent/quillbay-sidecar").spawn();
  ASSERT_FALSE(spawned.has_value());
  EXPECT_NE(spawned.error().find("No such file or directory"), std::string::npos) << spawned.error();
}

// What cannot be executed fails to spawn with the system's text; in particular a file that is
// executable but holds no program is not run by a shell instead.
TEST(ChildProcess, WhatIsNoProgramFailsToSpawn) {
  namespace fs = std::filesystem;
  std::string dir_name = (fs::temp_directory_path() / "quillbay-spawn-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir_name.data()), nullptr);
  const fs::path dir(dir_name);
  const auto write = [&](const std::string& name, const std::string& bytes, fs::perms mode) {
    std::ofstream(dir / name) << bytes;
    fs::permissions(dir / name, mode);
    return (dir / name).string();
  };
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "missing").string(), "No such file or directory (os error 2)"},
      {write("garbage",
             "\x7f"
             "ELF\nnot a program\n",
             fs::perms::owner_all),
       "Exec format error (os error 8)"},
      {write("script", "echo ran > '" + (dir / "ran.txt").string() + "'\n", fs::perms::owner_all),
       "Exec format error (os error 8)"},
      {write("plain", "#!/bin/sh\nexit 0\n", fs::perms::owner_read), "Permission denied (os error 13)"},
      {dir.string(), "Permission denied (os error 13)"},
  };
  for (const auto& [program, text] : cases) {
    auto spawned = Command(program).arg("x").spawn();
    EXPECT_FALSE(spawned.has_value()) << program;
    if (!spawned) {
      EXPECT_EQ(spawned.error(), text) << program;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "ran.txt")) << "a shell ran the file";
  fs::remove_all(dir);
}

TEST(ChildProcess, ChildGetsTheParentDeathSignal) {
  // The death signal is not visible in /proc; the child reads it back with prctl.
  Command probe("/usr/bin/env");
  probe.arg("python3").arg("-c").arg(
      "import ctypes,signal;l=ctypes.CDLL(None);s=ctypes.c_int();"
      "l.prctl(2,ctypes.byref(s));print(s.value)");
  auto spawned = probe.spawn();
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  std::string out;
  while (auto event = spawned->events.next()) {
    if (event->kind == ProcessEvent::Kind::Stdout) out += event->data;
  }
  EXPECT_EQ(out, "9\n");  // PR_GET_PDEATHSIG gives SIGKILL
}

// Whatever thread of the facility cannot be started, the spawn fails with the system's text and
// leaves nothing behind: the child killed and reaped, every pipe closed.
TEST(ChildProcess, AFailedThreadStartStopsTheChildAndClosesEverything) {
  int starts = test::thread_seam::starts();
  auto probe = Command("/bin/true").spawn();
  ASSERT_TRUE(probe.has_value()) << probe.error();
  while (probe->events.next()) {
  }
  starts = test::thread_seam::starts() - starts;
  ASSERT_GT(starts, 0) << "the facility started no thread of its own";

  for (int failing = 0; failing < starts; ++failing) {
    SCOPED_TRACE("thread start " + std::to_string(failing) + " fails");
    const int descriptors = testing::open_descriptor_count();
    const std::set<pid_t> children = testing::child_processes();
    test::thread_seam::fail_start_after(failing);
    auto spawned = Command("/bin/sh").arg("-c").arg("exec sleep 600").spawn();
    ASSERT_FALSE(spawned.has_value()) << "the spawn succeeded though a thread start failed";
    EXPECT_NE(spawned.error().find(base::os_error_text(EAGAIN)), std::string::npos) << spawned.error();
    for (const pid_t child : testing::child_processes())
      EXPECT_TRUE(children.contains(child)) << "child " << child << " is left running or unreaped";
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
  }
}

// ---- what the child gets of its host -------------------------------------------------------

// What a started child sees of its host: the open descriptors that a shell lists, then the
// blocked signals of grep (the shell would empty its own mask when it starts).
std::string seen_by_child() {
  std::string seen;
  for (auto probe : {Command("/bin/sh").arg("-c").arg("ls /proc/$$/fd"),
                     Command("/usr/bin/grep").arg("SigBlk").arg("/proc/self/status")}) {
    auto spawned = probe.spawn();
    if (!spawned) return seen + "spawn failed: " + spawned.error();
    while (auto event = spawned->events.next()) {
      if (event->kind == ProcessEvent::Kind::Stdout || event->kind == ProcessEvent::Kind::Stderr)
        seen += event->data;
    }
  }
  return seen;
}
constexpr const char* kOnlyItsOwn = "0\n1\n2\nSigBlk:\t0000000000000000\n";

// Makes close_range fail with ENOSYS for this process and the children it forks from now on, as
// on a kernel that does not have it.
bool refuse_close_range() {
#if defined(__x86_64__)
  constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct InheritCase {
  const char* name;
  bool close_range;        // false: the kernel refuses close_range and the fallback runs
  rlim_t open_below = 0;   // the soft limit of descriptors while the host opens its own (0: as is)
  rlim_t lower_to = 0;     // the soft limit set afterwards (0: unchanged)
};
void PrintTo(const InheritCase& c, std::ostream* os) { *os << c.name; }

// In a forked test process: the host holds descriptors that are not close-on-exec, one low and
// one just below the soft limit, and blocks a signal; the child must see none of it. Ends with
// 0, or writes what the child saw and ends with 1.
[[noreturn]] void inherit_scenario(const InheritCase& c) {
  const auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::_Exit(1);
  };
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) fail("getrlimit");
  if (c.open_below != 0) {
    limit.rlim_cur = c.open_below;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("cannot raise the soft limit");
  }
  const int low = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC: exec keeps it by default
  const int high = static_cast<int>(limit.rlim_cur) - 1;
  if (low < 0 || ::dup2(low, high) != high) fail("cannot open the host's descriptors");
  if (c.lower_to != 0) {
    limit.rlim_cur = c.lower_to;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("cannot lower the soft limit");
  }
  if (!c.close_range && !refuse_close_range()) fail("cannot refuse close_range (seccomp)");
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
  const std::string seen = seen_by_child();
  if (seen != kOnlyItsOwn)
    fail("the child saw, with the host's descriptors " + std::to_string(low) + " and " +
         std::to_string(high) + ":\n" + seen);
  std::_Exit(0);
}

class ChildInherits : public ::testing::TestWithParam<InheritCase> {};

TEST_P(ChildInherits, NoOtherDescriptorAndNoBlockedSignal) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (GetParam().open_below > limit.rlim_max)
    GTEST_SKIP() << "the hard limit of descriptors is " << limit.rlim_max;
  EXPECT_EXIT(inherit_scenario(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Host, ChildInherits,
    ::testing::Values(InheritCase{"with_close_range", true}, InheritCase{"without_close_range", false},
                      // Descriptors opened before the limit was lowered stay open above it.
                      InheritCase{"without_close_range_above_a_lowered_limit", false, 0, 64},
                      InheritCase{"without_close_range_above_65536", false, 70001}),
    [](const ::testing::TestParamInfo<InheritCase>& param_info) {
      return std::string(param_info.param.name);
    });

// The parent-death signal follows the thread that forks: a child started from a helper thread
// would be killed when that thread ends. Starting one there is a programming error.
TEST(ChildProcessDeathTest, StartsOnlyFromTheMainThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  EXPECT_DEATH(std::thread([] { (void)Command("/bin/true").spawn(); }).join(), "main thread");
#endif
}

}  // namespace
}  // namespace quillbay::shell
