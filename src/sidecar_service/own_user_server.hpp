// The HTTP server that serves only the user the sidecar runs as. Every other user of the machine
// can reach a port on 127.0.0.1 too; so each accepted connection's peer is looked up in the
// kernel's table of sockets, and a connection that another user made is closed before a byte of
// its request is read.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.hpp"
#include "http_server/server.hpp"

namespace quillbay::sidecar_service {

// The owner of the socket at the other end of `connection`, a TCP connection over the loopback
// interface (IPv4 or IPv6), found through the kernel's socket diagnostics with the connection's
// exact addresses and ports; where those cannot be asked, through /proc/net/tcp{,6}. An error
// text when the peer socket cannot be found (it has gone already, or lives outside this
// machine's network namespace) or the lookup fails.
Result<uid_t> loopback_peer_uid(int connection);

// The two ways of that lookup on their own.
Result<uid_t> peer_uid_by_socket_diag(int connection);
Result<uid_t> peer_uid_by_proc_table(int connection);

// A server whose connections are served only when their peer's owner is this process's
// effective user; every other connection is closed unread. Each served connection is handled as
// http_server::Server handles it: requests in turn while the client keeps it open, up to the
// server's keep-alive limits, each within the server's read and write time limits.
class OwnUserServer : public http_server::Server {
 protected:
  bool admits(int connection) override;
};

}  // namespace quillbay::sidecar_service
