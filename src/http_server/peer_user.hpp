// The user at the other end of a loopback connection. Every user of the machine can reach a port
// on 127.0.0.1; the local services serve only their own user, so the server looks up each
// accepted connection's peer in the kernel's table of sockets and closes a connection that
// another user made before a byte of its request is read.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.hpp"

namespace quillbay::http_server {

// The owner of the socket at the other end of `connection`, a TCP connection over the loopback
// interface (IPv4 or IPv6), found through the kernel's socket diagnostics with the connection's
// exact addresses and ports; where those cannot be asked, through /proc/net/tcp{,6}. An error
// text when the peer socket cannot be found (it has gone already, or lives outside this
// machine's network namespace) or the lookup fails.
Result<uid_t> loopback_peer_uid(int connection);

// The two ways of that lookup on their own.
Result<uid_t> peer_uid_by_socket_diag(int connection);
Result<uid_t> peer_uid_by_proc_table(int connection);

}  // namespace quillbay::http_server
