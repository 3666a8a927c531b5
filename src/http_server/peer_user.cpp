#include "http_server/peer_user.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/os_error.hpp"
#include "files/files.hpp"

namespace quillbay::http_server {
namespace {

using base::os_error_text;

// An IPv4 address that an IPv6 socket shows in its mapped form (::ffff:a.b.c.d) is written back
// as IPv4: the socket at the other end is then an IPv4 one.
void unmap_ipv4(sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = v6.sin6_port;
  std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], 4);
  address = {};
  std::memcpy(&address, &v4, sizeof v4);
}

// Port (network order) and address words of an endpoint, as inet_diag_sockid holds them.
void fill_endpoint(const sockaddr_storage& address, __be16& port, __be32 (&words)[4]) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    port = v4.sin_port;
    std::memcpy(words, &v4.sin_addr, 4);
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = v6.sin6_port;
    std::memcpy(words, &v6.sin6_addr, 16);
  }
}

struct Endpoints {
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

// Both ends of a TCP connection over IPv4 or IPv6, IPv4 ones in their own form.
Result<Endpoints> endpoints_of(int connection) {
  Endpoints ends;
  socklen_t length = sizeof ends.local;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ends.local), &length) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  length = sizeof ends.peer;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&ends.peer), &length) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  unmap_ipv4(ends.local);
  unmap_ipv4(ends.peer);
  if ((ends.peer.ss_family != AF_INET && ends.peer.ss_family != AF_INET6) ||
      ends.peer.ss_family != ends.local.ss_family) {
    return std::unexpected(std::string("not a TCP connection over IPv4 or IPv6"));
  }
  return ends;
}

// An endpoint as /proc/net/tcp{,6} writes it: each 32-bit word of the address as the machine
// holds it, in upper-case hex digits, then ":" and the port in four hex digits.
std::string proc_table_endpoint(const sockaddr_storage& address) {
  __be16 port = 0;
  __be32 words[4] = {};
  fill_endpoint(address, port, words);
  const int count = address.ss_family == AF_INET ? 1 : 4;
  std::string text;
  char part[16];
  for (int i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, &words[i], sizeof word);
    std::snprintf(part, sizeof part, "%08X", word);
    text += part;
  }
  std::snprintf(part, sizeof part, ":%04X", ntohs(port));
  return text + part;
}

}  // namespace

namespace {
Result<uid_t> socket_diag_lookup(int connection, bool& answered);
}  // namespace

Result<uid_t> loopback_peer_uid(int connection) {
  bool answered = false;
  auto owner = socket_diag_lookup(connection, answered);
  if (owner) return owner;
  // The kernel's socket diagnostics cannot be asked here (not built in, not allowed, or
  // answering with an error): the table of TCP sockets in /proc answers the same question, as
  // strictly.
  auto from_table = peer_uid_by_proc_table(connection);
  if (from_table) return from_table;
  return owner;
}

Result<uid_t> peer_uid_by_socket_diag(int connection) {
  bool answered = false;
  return socket_diag_lookup(connection, answered);
}

Result<uid_t> peer_uid_by_proc_table(int connection) {
  auto ends = endpoints_of(connection);
  if (!ends) return std::unexpected(ends.error());
  const char* table = ends->peer.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  std::FILE* file = std::fopen(table, "re");
  if (!file) return std::unexpected(os_error_text(errno));
  // The peer's socket has the peer's end as its local address and ours as its remote one.
  const std::string wanted_local = proc_table_endpoint(ends->peer);
  const std::string wanted_remote = proc_table_endpoint(ends->local);
  Result<uid_t> owner = std::unexpected(std::string("the connection's peer socket was not found"));
  char line[512];
  std::fgets(line, sizeof line, file);  // the column names
  while (std::fgets(line, sizeof line, file)) {
    char local[64], remote[64];
    unsigned long uid = 0, inode = 0;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu %*s %lu", local, remote, &uid, &inode) !=
        4)
      continue;
    // A socket that no process holds any more (closed, lingering in the kernel) shows inode 0
    // and uid 0 whoever made it: it tells no owner.
    if (wanted_local == local && wanted_remote == remote && inode != 0) {
      owner = static_cast<uid_t>(uid);
      break;
    }
  }
  std::fclose(file);
  return owner;
}

namespace {

// The lookup behind peer_uid_by_socket_diag; `answered` tells whether the kernel gave an answer
// (the socket, or that there is none) rather than the question failing to reach it.
Result<uid_t> socket_diag_lookup(int connection, bool& answered) {
  answered = false;
  auto ends = endpoints_of(connection);
  if (!ends) return std::unexpected(ends.error());
  const sockaddr_storage& local = ends->local;
  const sockaddr_storage& peer = ends->peer;

  files::Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return std::unexpected(os_error_text(errno));

  // The peer's socket is the one whose own end is the peer's address and port and whose
  // remote end is ours: asked for by its exact addresses, the kernel answers with that one.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<__u8>(peer.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  fill_endpoint(peer, message.request.id.idiag_sport, message.request.id.idiag_src);
  fill_endpoint(local, message.request.id.idiag_dport, message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return std::unexpected(os_error_text(errno));
  }
  alignas(nlmsghdr) char reply[8192];
  ssize_t n;
  do {
    n = ::recv(diag.get(), reply, sizeof reply, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(os_error_text(errno));

  answered = true;
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      return std::unexpected(os_error_text(error->error < 0 ? -error->error : EPROTO));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // Only the socket asked for counts; anything else in the answer is ignored.
    if (found->idiag_family != peer.ss_family ||
        found->id.idiag_sport != message.request.id.idiag_sport ||
        found->id.idiag_dport != message.request.id.idiag_dport ||
        std::memcmp(found->id.idiag_src, message.request.id.idiag_src, sizeof found->id.idiag_src) !=
            0 ||
        std::memcmp(found->id.idiag_dst, message.request.id.idiag_dst, sizeof found->id.idiag_dst) !=
            0) {
      continue;
    }
    // A socket closed by its process (time-wait, or an orphan in its closing states) has no
    // inode and reports uid 0 whoever made it: it tells no owner.
    if (found->idiag_inode == 0) break;
    return static_cast<uid_t>(found->idiag_uid);
  }
  return std::unexpected(std::string("the connection's peer socket was not found"));
}

}  // namespace

}  // namespace quillbay::http_server
