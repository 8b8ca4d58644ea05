// The client's connection behind a request, for answers that are held back or never given: the
// HTTP library hands handlers no socket, so it is found through the process's descriptor table.
#pragma once

#include <string>

namespace mh::gateway {

// This process's socket whose peer is remote_addr:remote_port and whose local port is
// local_port, or -1. The handler's thread owns that socket, so it stays valid while it runs.
int find_connection(const std::string& remote_addr, int remote_port, int local_port);

// The client has closed its side (it gave up waiting).
bool peer_gone(int fd);

// Shuts the socket down with a reset on close: the client gets no HTTP answer at all. The
// descriptor stays open for the HTTP library, which closes it when its handler returns.
void drop_connection(int fd);

}  // namespace mh::gateway
