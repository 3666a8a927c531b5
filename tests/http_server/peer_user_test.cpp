// The owner of a loopback connection's peer, found by either of the kernel's tables, over IPv4
// and IPv6, for this user and (as root) for another.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "http_server/peer_user.hpp"

namespace quillbay::http_server {
namespace {

// A listening socket on the loopback address of `family`, on a port the system picks.
int loopback_listener(int family, int& port) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                 : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return fd;
}

using PeerLookup = Result<uid_t> (*)(int);

// Connects to the listener as uid `uid` (in a child, when it is not our own) and returns the
// owner that `lookup` finds for the accepted connection's peer; with `closed_first` the child
// closes its end before the lookup (as a client that sends a request and hangs up would).
Result<uid_t> peer_of_connection_from(int family, uid_t uid, PeerLookup lookup,
                                      bool closed_first = false) {
  int port = 0;
  int listener = loopback_listener(family, port);
  if (listener < 0) return std::unexpected(std::string("no loopback listener"));
  int ready[2];
  if (::pipe(ready) != 0) return std::unexpected(std::string("no pipe"));
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                               ::setresuid(uid, uid, uid) != 0)) {
      std::_Exit(2);
    }
    int fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage to{};
    socklen_t length;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(to);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(static_cast<uint16_t>(port));
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(static_cast<uint16_t>(port));
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) std::_Exit(3);
    if (closed_first) {
      ::close(fd);
      [[maybe_unused]] ssize_t w = ::write(ready[1], "c", 1);
      std::_Exit(0);
    }
    // The connection stays open until the parent has looked at it and closed its end.
    [[maybe_unused]] ssize_t w = ::write(ready[1], "c", 1);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    std::_Exit(0);
  }
  ::close(ready[1]);
  char byte;
  Result<uid_t> owner = std::unexpected(std::string("the child did not connect"));
  if (::read(ready[0], &byte, 1) == 1) {
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    owner = lookup(connection);
    ::close(connection);
  }
  ::close(ready[0]);
  ::close(listener);
  ::waitpid(child, nullptr, 0);
  return owner;
}

TEST(LoopbackPeer, TheOwnerOfTheOtherEndIsFoundOverIpv4AndIpv6EitherWay) {
  std::vector<uid_t> users = {::geteuid()};
  if (::geteuid() == 0) users.push_back(65534);  // another user needs root to play
  const std::pair<const char*, PeerLookup> lookups[] = {{"socket diagnostics", peer_uid_by_socket_diag},
                                                        {"/proc table", peer_uid_by_proc_table},
                                                        {"either", loopback_peer_uid}};
  for (const auto& [way, lookup] : lookups) {
    for (int family : {AF_INET, AF_INET6}) {
      for (uid_t uid : users) {
        auto owner = peer_of_connection_from(family, uid, lookup);
        if (!owner && owner.error() == "no loopback listener" && family == AF_INET6)
          continue;  // no ::1 here
        ASSERT_TRUE(owner) << way << " " << family << " uid " << uid << ": " << owner.error();
        EXPECT_EQ(*owner, uid) << way << (family == AF_INET ? " IPv4" : " IPv6");
      }
    }
  }
}

// A peer socket closed by its process lingers in the kernel with uid 0 whoever made it; it must
// not pass for root's (a service run as root would serve the request already sent).
TEST(LoopbackPeer, APeerThatHasClosedItsEndHasNoOwner) {
  const uid_t other = ::geteuid() == 0 ? 65534 : ::geteuid();
  for (PeerLookup lookup : {peer_uid_by_socket_diag, peer_uid_by_proc_table, loopback_peer_uid}) {
    for (int family : {AF_INET, AF_INET6}) {
      auto owner = peer_of_connection_from(family, other, lookup, true);
      if (!owner && owner.error() == "no loopback listener" && family == AF_INET6) continue;
      EXPECT_FALSE(owner) << (family == AF_INET ? "IPv4" : "IPv6") << ": uid " << *owner;
    }
  }
}

TEST(LoopbackPeer, WhatIsNoLoopbackConnectionHasNoOwner) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  for (PeerLookup lookup : {peer_uid_by_socket_diag, peer_uid_by_proc_table, loopback_peer_uid}) {
    EXPECT_FALSE(lookup(pair[0]));
    EXPECT_FALSE(lookup(-1));
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace quillbay::http_server
