/*
 * Reads are served in a fixed order: first the replay bytes, then the end of input once it is
 * ended, then the 4096-byte buffer, and last the socket. Small reads refill the buffer, while
 * large ones go straight to recv. Every wait on the socket goes through await_input, which
 * shortens the read time-out to the pace deadline. receive pushes that deadline back for each byte
 * received, and writes wait for POLLOUT before a single send.
 */
#include "http_server/connection_stream.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quillbay::http_server {
namespace {

// When the lookup fails, `ip` and `port` are left as the caller had them.
void numeric_name(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  ip = host;
  port = std::atoi(service);
}

std::chrono::milliseconds whole_milliseconds(std::chrono::microseconds timeout) {
  // Rounding up keeps a time-out under a millisecond, such as 500 µs, a 1 ms wait rather than 0,
  // which would make poll return at once.
  return std::chrono::ceil<std::chrono::milliseconds>(timeout);
}

}  // namespace

Readiness wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  // The deadline is fixed before the loop, so a retry after EINTR waits only for the time left; a
  // time left below zero is clamped to 0, giving one last poll that does not block.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int n =
        ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
    if (n > 0) {
      // Error bits win even when the wanted event is also set.
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Readiness::failed;
      return (p.revents & events) != 0 ? Readiness::ready : Readiness::failed;
    }
    if (n == 0) return Readiness::timed_out;
    if (errno != EINTR) return Readiness::failed;
  }
}

ConnectionStream::ConnectionStream(int fd, std::chrono::microseconds read_timeout,
                                   std::chrono::microseconds write_timeout)
    : fd_(fd), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

bool ConnectionStream::has_input_at_hand() const {
  // An ended input counts as at hand because read then answers 0 at once.
  return replay_at_ < replay_.size() || begin_ < end_ || input_ended_;
}

bool ConnectionStream::is_readable() const {
  return has_input_at_hand() ||
         wait_for(fd_, POLLIN, whole_milliseconds(read_timeout_)) == Readiness::ready;
}

// The end of the client's input is no sign that it has gone: a client may end its sending once
// its request is out and wait for the reply. One that has gone shows as an error or a hang-up
// once it has refused what was sent to it, and the write fails.
bool ConnectionStream::is_writable() const {
  return wait_for(fd_, POLLOUT, whole_milliseconds(write_timeout_)) == Readiness::ready;
}

void ConnectionStream::pace_reads(std::chrono::steady_clock::duration grace,
                                  std::size_t bytes_per_second) {
  paced_ = true;
  pace_bytes_per_second_ = bytes_per_second;
  // Example: with a grace of 10 s and 1000 bytes per second, the deadline after 5000 more bytes is
  // now + 15 s. With 0 bytes per second, receive never moves it, so the grace alone applies.
  pace_deadline_ = std::chrono::steady_clock::now() + grace;
}

bool ConnectionStream::await_input() {
  auto wait = whole_milliseconds(read_timeout_);
  if (paced_) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(pace_deadline_ - std::chrono::steady_clock::now());
    // The pace only governs when its deadline comes before the read time-out would. A deadline
    // already passed does no waiting and ends the input at once.
    if (left < wait) {
      if (left.count() > 0 && wait_for(fd_, POLLIN, left) == Readiness::ready) return true;
      // Too slow: what is left of the input is not read.
      input_ended_ = true;
      return false;
    }
  }
  return wait_for(fd_, POLLIN, wait) == Readiness::ready;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  // The replay bytes come before the ended-input check, so they are still read after end_input().
  if (replay_at_ < replay_.size()) {
    const std::size_t n = std::min(size, replay_.size() - replay_at_);
    std::memcpy(ptr, replay_.data() + replay_at_, n);
    replay_at_ += n;
    return static_cast<ssize_t>(n);
  }
  if (input_ended_) return 0;
  // Bytes already buffered are handed out before any wait on the socket.
  if (begin_ < end_) return take_buffered(ptr, size);
  if (!await_input()) return -1;
  // Small reads (the request line and headers come byte by byte) are served from a buffer.
  if (size < sizeof buffer_) {
    const ssize_t n = receive(buffer_, sizeof buffer_);
    // A 0 (the peer finished sending) or -1 is passed on with the buffer left empty.
    if (n <= 0) return n;
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    return take_buffered(ptr, size);
  }
  return receive(ptr, size);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  // A single send may take only part of `ptr`, and its count is returned as is; MSG_NOSIGNAL turns
  // writing to a closed peer into an EPIPE error rather than a SIGPIPE.
  if (!is_writable()) return -1;
  for (;;) {
    const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    numeric_name(address, length, ip, port);
  }
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    numeric_name(address, length, ip, port);
  }
}

void ConnectionStream::replay(std::string bytes) {
  replay_ = std::move(bytes);
  replay_at_ = 0;
}

void ConnectionStream::drop_replay() {
  replay_.clear();
  // shrink_to_fit also gives back the memory of a replayed body, which may be large.
  replay_.shrink_to_fit();
  replay_at_ = 0;
}

ssize_t ConnectionStream::receive(char* ptr, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_, ptr, size, 0);
    // Bytes read ahead into the buffer count toward the pace as soon as they are received.
    if (n > 0 && paced_ && pace_bytes_per_second_ > 0) {
      pace_deadline_ +=
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
              static_cast<double>(n) / static_cast<double>(pace_bytes_per_second_)));
    }
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t ConnectionStream::take_buffered(char* ptr, size_t size) {
  // The caller ensures begin_ < end_; at most `size` bytes are taken, and the rest stays for later
  // reads.
  const std::size_t n = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_ + begin_, n);
  begin_ += n;
  return static_cast<ssize_t>(n);
}

}  // namespace quillbay::http_server
