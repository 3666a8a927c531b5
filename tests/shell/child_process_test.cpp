#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

class Lines : public testing::TestWithParam<SplitCase> {};

TEST_P(Lines, FollowTheLineRule) { EXPECT_EQ(split(GetParam().chunks), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Chunks, Lines,
    testing::Values(SplitCase{"lf", {"a\nb\n"}, {"a\n", "b\n"}},
                    SplitCase{"crlf_together", {"a\r\nb"}, {"a\r\n", "b"}},
                    SplitCase{"cr_alone", {"a\rb\r"}, {"a\r", "b\r"}},
                    SplitCase{"lf_wins_over_earlier_cr", {"a\rb\n"}, {"a\rb\n"}},
                    SplitCase{"crlf_split_across_reads", {"a\r", "\nb\n"}, {"a\r", "\n", "b\n"}},
                    SplitCase{"line_across_reads", {"ab", "c\nd"}, {"abc\n", "d"}},
                    SplitCase{"empty_lines", {"\n\n"}, {"\n", "\n"}}, SplitCase{"nothing", {}, {}}),
    [](const testing::TestParamInfo<SplitCase>& param_info) {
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

}  // namespace
}  // namespace quillbay::shell
