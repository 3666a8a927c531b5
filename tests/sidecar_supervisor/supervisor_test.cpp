// The supervisor against small shell-script sidecars: the start-up messages, the port, the
// echo of standard error, and the kill at exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "../support/test_support.hpp"
#include "../support/thread_seam.hpp"
#include "base/os_error.hpp"
#include "commands/get_sidecar_port.hpp"
#include "shell/child_process.hpp"
#include "sidecar_supervisor/sidecar_state.hpp"
#include "sidecar_supervisor/supervisor.hpp"

namespace quillbay::sidecar_supervisor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture giving each test its own temporary folder, a fresh SidecarState registered in the app's
// managed state, and a sink for what the supervisor writes that is guarded by a mutex.
class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent runs and different
    // tests never share a script or its output files.
    dir_ = fs::temp_directory_path() / ("quillbay-supervisor-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run with the same process id before the folder is created
    // anew.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_ = std::make_shared<SidecarState>();
    // Registers the state with managed_, which app_ holds, so the supervisor started with app_
    // reaches the same state the tests inspect.
    managed_->manage(state_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A sidecar script; `body` runs under /bin/sh with $1 the host's process id.
  std::string script(const std::string& body) {
    const fs::path path = dir_ / "sidecar";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // owner_all includes the execute bit, which the sidecar needs in order to be started directly.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // Appends under mutex_, because the supervisor may write from its own threads while the test
  // reads written().
  ErrorWriter writer() {
    return [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      written_ += text;
    };
  }
  std::string written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

  // Waits (bounded) until `done` holds; the bound only keeps a broken build from hanging.
  template <class F>
  bool eventually(F done) {
    // 1000 tries 10 ms apart give about ten seconds, followed by one last check.
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
  std::shared_ptr<shell::ManagedState> managed_ = std::make_shared<shell::ManagedState>();
  std::shared_ptr<SidecarState> state_;
  // Declared after managed_, so it is constructed from the shared pointer that already exists.
  shell::AppHandle app_{"com.quillbay.app", managed_};
  std::mutex mutex_;
  std::string written_;
};

TEST_F(Supervisor, ProgramsThatCannotStartAreReportedOnceAndLeaveNoPort) {
  // A file that is executable but no program must fail too, not be handed to a shell.
  const fs::path garbage = dir_ / "garbage";
  // Marked executable but not a valid binary, so exec must fail with the format error.
  std::ofstream(garbage) << "\x7f"
                            "ELF this is no program\n";
  fs::permissions(garbage, fs::perms::owner_all);
  // The first path was never written, so that program does not exist.
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "sidecar", "No such file or directory (os error 2)"},
      {garbage, "Exec format error (os error 8)"},
  };
  for (const auto& [program, reason] : cases) {
    {
      // Cleared for each case, so the equality check below proves the failure was written exactly
      // once.
      std::lock_guard lock(mutex_);
      written_.clear();
    }
    start_sidecar(app_, shell::Command(program.string()), writer());
    EXPECT_EQ(written(),
              "[sidecar] failed to spawn, recording/transcription disabled: " + reason + "\n");
    // After a failed start no child is kept and the port stays unknown.
    EXPECT_FALSE(state_->take_child().has_value());
    EXPECT_EQ(commands::get_sidecar_port(*state_), std::nullopt);
  }
}

TEST_F(Supervisor, UnresolvableProgramIsReported) {
  // A program that could not be resolved arrives as an error string in place of a command, and it
  // is reported with different wording from a spawn failure.
  start_sidecar(app_, std::unexpected(std::string("no executable path")), writer());
  EXPECT_EQ(written(), "[sidecar] unavailable, recording/transcription disabled: no executable path\n");
  EXPECT_EQ(commands::get_sidecar_port(*state_), std::nullopt);
}

TEST_F(Supervisor, PassesTheHostPidAndLearnsThePort) {
  // The script records its arguments beside itself and announces the port padded with spaces. It
  // then replaces itself with a long sleep, so the sidecar stays running until stop_sidecar.
  const std::string program = script(
      "echo \"$@\" > \"$(dirname \"$0\")/args\"\n"
      "echo '  {\"port\":51234}  '\n"
      "exec sleep 30");
  start_sidecar(app_, shell::Command(program), writer());
  ASSERT_TRUE(eventually([&] { return commands::get_sidecar_port(*state_).has_value(); }));
  EXPECT_EQ(commands::get_sidecar_port(*state_), 51234);
  // echo "$@" writes all arguments on one line, so this proves the host's process id was the only
  // argument.
  EXPECT_EQ(read_file(dir_ / "args"), std::to_string(::getpid()) + "\n");
  stop_sidecar(app_);
}

TEST_F(Supervisor, EchoesStandardErrorLineByLine) {
  const std::string program = script(
      "printf 'first\\n' >&2\n"
      "printf 'bad \\377 byte\\r\\n' >&2\n"
      "printf 'no end' >&2\n");
  start_sidecar(app_, shell::Command(program), writer());
  // Each echoed line keeps its own end and gains one newline. The last line had no end, so it gets
  // only the added one, and the byte written as octal 377 is replaced.
  const std::string expected =
      "[sidecar] first\n\n"
      "[sidecar] bad \xEF\xBF\xBD byte\r\n\n"
      "[sidecar] no end\n";
  // Waits for the full length first, so a partial echo is not compared too early.
  ASSERT_TRUE(eventually([&] { return written().size() >= expected.size(); }));
  EXPECT_EQ(written(), expected);
}

TEST_F(Supervisor, LaterAnnouncementWinsAndInvalidOnesChangeNothing) {
  // After the first announcement and a pause come an exponent, a valid port and a negative one;
  // only 5002 may replace 5001.
  const std::string program = script(
      "echo '{\"port\":5001}'\n"
      "sleep 0.2\n"
      "echo '{\"port\":5e4}'\n"
      "echo '{\"port\":5002}'\n"
      "echo '{\"port\":-3}'\n"
      "echo done >&2\n");
  start_sidecar(app_, shell::Command(program), writer());
  ASSERT_TRUE(eventually([&] { return written() == "[sidecar] done\n\n"; }));
  // The stderr line comes after the last stdout line was written; give that line its turn.
  ASSERT_TRUE(eventually([&] { return commands::get_sidecar_port(*state_) == 5002; }));
  // The pause gives a wrongly accepted later line time to show before the final check.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(commands::get_sidecar_port(*state_), 5002);
}

TEST_F(Supervisor, PortOutlivesTheSidecarAndStopIgnoresTheEndedProcess) {
  // The sidecar announces a port and exits at once with status 3.
  const std::string program = script("echo '{\"port\":7000}'\nexit 3");
  start_sidecar(app_, shell::Command(program), writer());
  ASSERT_TRUE(eventually([&] { return commands::get_sidecar_port(*state_) == 7000; }));
  // Long enough for the script to have ended, so stop_sidecar meets a process that is already
  // gone.
  std::this_thread::sleep_for(200ms);
  stop_sidecar(app_);  // the kill's error is ignored
  stop_sidecar(app_);  // a second exit request finds no child
  EXPECT_EQ(commands::get_sidecar_port(*state_), 7000);
  // Neither the exit nor the two stops write anything.
  EXPECT_EQ(written(), "");
}

TEST_F(Supervisor, StopKillsTheRunningSidecar) {
  // $$ is the shell's process id and exec keeps that id for sleep, so the file names the very
  // process that stop_sidecar must kill.
  const std::string program = script(
      "echo $$ > \"$(dirname \"$0\")/pid\"\n"
      "exec sleep 30");
  start_sidecar(app_, shell::Command(program), writer());
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "pid"); }));
  // The file can exist before its content is written, hence the second wait.
  ASSERT_TRUE(eventually([&] { return !read_file(dir_ / "pid").empty(); }));
  const pid_t pid = std::stoi(read_file(dir_ / "pid"));
  // Signal 0 only checks that the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  stop_sidecar(app_);
  // stop_sidecar took the child out of the state.
  EXPECT_FALSE(state_->take_child().has_value());
  // Reaped by the facility once killed: the id no longer names a process.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

// A thread that cannot be started, the facility's own or the one that reads the sidecar's
// output: the sidecar is stopped and reaped, nothing of it stays open, and the start is reported
// once as a failed spawn.
TEST_F(Supervisor, AFailedThreadStartStopsTheSidecarAndIsReportedOnce) {
  // The facility's threads for one child, then the supervisor's reader.
  int facility_starts = test::thread_seam::starts();
  // Spawning /bin/true and draining its events until next() yields nothing shows, by the
  // difference in the count of thread starts, how many threads the facility starts for one child.
  auto probe = shell::Command("/bin/true").spawn();
  ASSERT_TRUE(probe.has_value()) << probe.error();
  while (probe->events.next()) {
  }
  facility_starts = test::thread_seam::starts() - facility_starts;

  const std::string program = script("exec sleep 600");
  // With failing equal to k, the k-th thread start fails. The last value, equal to
  // facility_starts, is the supervisor's reader.
  for (int failing = 0; failing <= facility_starts; ++failing) {
    SCOPED_TRACE("thread start " + std::to_string(failing) + " fails");
    {
      std::lock_guard lock(mutex_);
      written_.clear();
    }
    // Descriptors and child processes are recorded before each start, so anything the failed start
    // leaves behind shows up as a difference.
    const int descriptors = testing::open_descriptor_count();
    const std::set<pid_t> children = testing::child_processes();
    test::thread_seam::fail_start_after(failing);
    start_sidecar(app_, shell::Command(program), writer());
    // Whichever thread fails to start, the report speaks of reading the output and carries the
    // EAGAIN error text.
    EXPECT_EQ(written(),
              "[sidecar] failed to spawn, recording/transcription disabled: cannot start a thread "
              "to read its output: " +
                  base::os_error_text(EAGAIN) + "\n");
    EXPECT_FALSE(state_->take_child().has_value());
    for (const pid_t child : testing::child_processes())
      EXPECT_TRUE(children.contains(child)) << "child " << child << " is left running or unreaped";
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
  }
  EXPECT_EQ(commands::get_sidecar_port(*state_), std::nullopt);
}

TEST(SidecarPath, ResolvesBesideTheExecutable) {
  // The sidecar is resolved in the executable's folder. A bare name without a folder yields no
  // value, and an error from finding the executable passes through unchanged.
  EXPECT_EQ(shell::resolve_beside_executable(std::string("/opt/quillbay/quillbay"), "sidecar"),
            "/opt/quillbay/sidecar");
  EXPECT_EQ(shell::resolve_beside_executable(std::string("/quillbay"), "sidecar"), "/sidecar");
  auto no_folder = shell::resolve_beside_executable(std::string("quillbay"), "sidecar");
  EXPECT_FALSE(no_folder.has_value());
  auto failed = shell::resolve_beside_executable(
      std::unexpected(std::string("No such file or directory (os error 2)")), "sidecar");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

TEST(SidecarPath, CurrentExecutableIsThisTestProgram) {
  auto exe = shell::current_executable();
  ASSERT_TRUE(exe.has_value());
  // Holds only when run as the sidecar_supervisor_tests binary.
  EXPECT_EQ(fs::path(*exe).filename(), "sidecar_supervisor_tests");
  auto command = shell::Command::sidecar("sidecar");
  ASSERT_TRUE(command.has_value());
  // Command::sidecar resolves the name against the real executable's folder.
  EXPECT_EQ(command->program(), (fs::path(*exe).parent_path() / "sidecar").string());
}

}  // namespace
}  // namespace quillbay::sidecar_supervisor
