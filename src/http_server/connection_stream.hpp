// One accepted connection as the server library reads and writes it: reads and writes wait for
// the socket at most the server's time limits, reads can be held to a floor on their pace, and
// writes stop once the connection is in error (a client that has only finished sending, with
// shutdown(SHUT_WR), still gets its reply). Besides the socket, the stream can hand back bytes
// that were read ahead (a request head, or a body already taken off the connection) and can be
// ended for reading before the socket is (a body left unread).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace quillbay::http_server {

enum class Readiness { ready, timed_out, failed };

// Waits until `fd` is ready for `events`, at most `timeout`. `failed` when the descriptor is in
// error, hung up or not open (POLLERR, POLLHUP, POLLNVAL) or the wait itself fails; an interrupted
// wait goes on until the time is up.
Readiness wait_for(int fd, short events, std::chrono::milliseconds timeout);

class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::chrono::microseconds read_timeout,
                   std::chrono::microseconds write_timeout);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // `bytes` are read again before anything else that was received.
  void replay(std::string bytes);
  // Drops what is left of the bytes handed to replay().
  void drop_replay();
  // From now on every read finds the end of the input; the socket is left unread.
  void end_input() { input_ended_ = true; }
  bool input_ended() const { return input_ended_; }
  // Whether a read would be answered without waiting for the socket.
  bool has_input_at_hand() const;

  // From now on reads from the socket must keep up a pace: all that arrives from now on within
  // `grace` plus one second for each `bytes_per_second` bytes of it. A read that would wait past
  // that fails and ends the input.
  void pace_reads(std::chrono::steady_clock::duration grace, std::size_t bytes_per_second);
  void stop_pacing() { paced_ = false; }

 private:
  // Whether the socket has input to read, within the read time-out and the pace.
  bool await_input();
  ssize_t receive(char* ptr, size_t size);
  ssize_t take_buffered(char* ptr, size_t size);

  int fd_;
  std::chrono::microseconds read_timeout_;
  std::chrono::microseconds write_timeout_;
  std::string replay_;
  std::size_t replay_at_ = 0;
  bool input_ended_ = false;
  bool paced_ = false;
  std::size_t pace_bytes_per_second_ = 0;
  std::chrono::steady_clock::time_point pace_deadline_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace quillbay::http_server
