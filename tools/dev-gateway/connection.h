// Ending a connection without any reply, as a gateway that is down or hangs up would.
#pragma once

#include <string>

namespace mh::gateway {

// Finds this process's socket whose peer is remote_addr:remote_port and whose local port is
// local_port, and shuts it down with a reset on close: the client gets no HTTP answer at all.
// The socket itself stays open for the HTTP library, which closes it when its handler returns.
bool drop_connection(const std::string& remote_addr, int remote_port, int local_port);

}  // namespace mh::gateway
