// The shell's child-process facility: starts a program shipped beside the executable with piped
// standard streams, delivers its output as events one at a time, and kills it on request.
//
// Lines follow one rule for both output streams: a line is the bytes up to and including the
// first line feed among the data read so far; when those hold no line feed but a carriage
// return, up to and including the first carriage return; at the end of the stream, whatever is
// left. The terminator stays part of the line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "files/files.hpp"

namespace quillbay::shell {

struct ProcessEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind = Kind::Terminated;
  std::string data;  // the line's bytes (Stdout, Stderr) or the error text (Error)
  int status = 0;    // the wait status (Terminated)
};

// Splits a byte stream into lines by the rule above.
class LineSplitter {
 public:
  // Appends `chunk` and hands every complete line to `emit`.
  void feed(std::string_view chunk, const std::function<void(std::string)>& emit);
  // End of stream: hands what is left, if anything, to `emit`.
  void finish(const std::function<void(std::string)>& emit);

 private:
  std::string pending_;
};

// A channel that holds at most one event: senders wait until the previous event has been taken,
// so each stream's lines keep their order and none is lost while nobody reads.
class EventChannel {
 public:
  explicit EventChannel(int senders) : senders_(senders) {}
  void send(ProcessEvent event);
  // One sender is done; after the last one the receiver sees the end.
  void sender_done();
  // The next event, or nothing once every sender is done and the slot is empty.
  std::optional<ProcessEvent> receive();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ProcessEvent> slot_;
  int senders_;
};

// The receiving end of a running child's events.
class ProcessEvents {
 public:
  explicit ProcessEvents(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  // Waits for the next event; nothing once the stream has ended (after Terminated).
  std::optional<ProcessEvent> next() { return channel_->receive(); }

 private:
  std::shared_ptr<EventChannel> channel_;
};

// The handle of a running child. It owns our end of the child's standard input: letting go of
// the handle closes it and leaves the process running.
class ChildHandle {
 public:
  struct Native;
  ChildHandle(std::shared_ptr<Native> native, files::Fd stdin_pipe);

  // Forced termination (SIGKILL). An error when the process has already ended.
  Result<void> kill();
  int pid() const;

 private:
  std::shared_ptr<Native> native_;  // shared with the thread that reaps the process
  files::Fd stdin_pipe_;
};

struct SpawnedChild {
  ProcessEvents events;
  ChildHandle child;
};

class Command {
 public:
  explicit Command(std::string program) : program_(std::move(program)) {}

  // The program `name` in the folder of the running executable; the file's existence is not
  // tested here. Fails when the executable's own path cannot be determined.
  static Result<Command> sidecar(std::string_view name);

  Command& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }

  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }

  // Starts the program with standard input, output and error on pipes, the host's environment
  // and working folder, no other descriptor of the host and no blocked signal. The child is
  // killed by the kernel if the host dies (PR_SET_PDEATHSIG). The file is executed as it is,
  // never through a shell: when it cannot be executed (missing, not executable, not a program
  // the system can run) the spawn fails with the system's text, such as "Exec format error (os
  // error 8)". When the system gives none of the threads that read the child's output, the
  // child is killed and reaped and the spawn fails ("cannot start a thread to read its output:
  // " and the system's text).
  //
  // Start from the main thread (asserted): the kernel sends the parent-death signal when the
  // thread that forked the child ends, so a child started from any other thread would be killed
  // as soon as that thread ends.
  Result<SpawnedChild> spawn() const;

 private:
  std::string program_;
  std::vector<std::string> args_;
};

// Path resolution behind Command::sidecar: the folder of `executable` joined with `name`.
// Fails with `executable`'s error, or when it has no folder.
Result<std::string> resolve_beside_executable(const Result<std::string>& executable,
                                              std::string_view name);

// The running executable's path (/proc/self/exe), or the system's error text.
Result<std::string> current_executable();

}  // namespace quillbay::shell
