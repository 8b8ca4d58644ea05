/*
 * Finds the socket behind a request by comparing the addresses of the process's open descriptors,
 * then lets a caller test whether the client has left or cut the connection. The descriptor from
 * find_connection feeds the other two functions, which both accept its -1 for "not found".
 */
#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>

namespace mh::gateway {
namespace {

// Address text and port of a socket address, in the forms the HTTP library reports.
bool describe(const sockaddr_storage& addr, std::string& host, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  host = text;
  return true;
}

}  // namespace

int find_connection(const std::string& remote_addr, int remote_port, int local_port) {
  std::error_code ec;
  // If the directory cannot be opened, ec takes the error, the loop has no entries and the result
  // is -1.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (err != std::errc() || end != name.data() + name.size()) continue;
    sockaddr_storage peer{}, local{};
    socklen_t peer_len = sizeof peer, local_len = sizeof local;
    // Fails for plain files and listening sockets, which filters them out.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    std::string peer_host, local_host;
    int peer_port = -1, port = -1;
    if (!describe(peer, peer_host, peer_port) || !describe(local, local_host, port)) continue;
    if (peer_port == remote_port && port == local_port && peer_host == remote_addr) return fd;
  }
  return -1;
}

bool peer_gone(int fd) {
  // An unknown connection counts as still present, so a wait on it runs its full time.
  if (fd < 0) return false;
  // The zero timeout makes this a check that never blocks.
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void drop_connection(int fd) {
  if (fd < 0) return;
  // Lingering switched on with zero seconds makes the later close send a reset.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  shutdown(fd, SHUT_RDWR);
}

}  // namespace mh::gateway
