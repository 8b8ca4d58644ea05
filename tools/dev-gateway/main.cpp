// moonharbor-dev-gateway [options]: a development gateway for the launcher and the updater. See
// --help for the scenarios and the /__dev/ control addresses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "gateway.h"
#include "settings.h"
#include "update_files.h"

namespace {

using mh::gateway::Launch;

// Enough workers that held answers (silent health, stalled files, slow bytes) never starve the
// control addresses a test uses to end them.
constexpr std::size_t WORKERS = 48;

std::unique_ptr<httplib::Server> make_server(const Launch& launch) {
  std::unique_ptr<httplib::Server> server;
  if (launch.https) {
    server = std::make_unique<httplib::SSLServer>(launch.cert_file.c_str(), launch.key_file.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
  // No SO_REUSEPORT: a second gateway on a taken port must fail, not share it silently.
  server->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int domain = 0;
    socklen_t len = sizeof domain;
    if (getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_INET6) {
      setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    }
  });
  return server;
}

// Whether ::1 can be had on `port`: free, held by another program, or absent from this machine.
enum class Ipv6Loopback { Free, Taken, Absent };

Ipv6Loopback probe_ipv6_loopback(int port) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Ipv6Loopback::Absent;
  int yes = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(static_cast<std::uint16_t>(port));
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = errno;
  close(fd);
  if (bound == 0) return Ipv6Loopback::Free;
  return error == EADDRINUSE ? Ipv6Loopback::Taken : Ipv6Loopback::Absent;
}

int free_ipv4_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// The port for the default pair of loopback addresses, and whether ::1 joins 127.0.0.1. A client
// that tries "localhost" as ::1 first must reach this gateway, never another program on that
// port; so a port taken on ::1 is refused, and a port picked for --port 0 is free on both.
std::expected<std::pair<int, bool>, std::string> loopback_port(int requested) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = requested != 0 ? requested : free_ipv4_loopback_port();
    if (port <= 0) return std::unexpected(std::string("cannot find a free port on 127.0.0.1"));
    switch (probe_ipv6_loopback(port)) {
      case Ipv6Loopback::Free:
        return std::pair{port, true};
      case Ipv6Loopback::Absent:
        return std::pair{port, false};
      case Ipv6Loopback::Taken:
        if (requested != 0) return std::unexpected("cannot listen on [::1]:" + std::to_string(port) + ": taken");
        break;
    }
  }
  return std::unexpected(std::string("cannot find a port free on both 127.0.0.1 and ::1"));
}

std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

// Reads the files named on the command line into the settings, so a bad path fails at start.
std::expected<void, std::string> load_update_inputs(Launch& launch) {
  if (!launch.update_manifest_file.empty()) {
    auto body = mh::gateway::read_whole_file(launch.update_manifest_file);
    if (!body) return std::unexpected(body.error());
    launch.settings.manifest_body = *body;
  }
  if (!launch.update_signature_file.empty()) {
    auto sig = mh::gateway::read_whole_file(launch.update_signature_file);
    if (!sig) return std::unexpected(sig.error());
    launch.settings.update_signature = mh::gateway::manifest_signature(*sig);
  }
  // The update file is read when it is asked for (it may be large): here only whether it can be.
  if (!launch.update_file.empty() && !std::ifstream(launch.update_file, std::ios::binary))
    return std::unexpected("cannot read " + launch.update_file);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = mh::gateway::parse_command_line(args);
  if (!parsed) {
    std::cerr << "moonharbor-dev-gateway: " << parsed.error() << "\n";
    return 2;
  }
  Launch launch = std::move(*parsed);
  if (launch.help) {
    std::cout << mh::gateway::help_text();
    return 0;
  }
  if (auto ok = load_update_inputs(launch); !ok) {
    std::cerr << "moonharbor-dev-gateway: " << ok.error() << "\n";
    return 2;
  }

  // Signals are taken by sigwait below, so every thread the servers start must block them; a
  // write to a client that went away must not kill the gateway either.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> hosts{launch.host};
  int port = launch.port;
  if (launch.host.empty()) {
    auto chosen = loopback_port(launch.port);
    if (!chosen) {
      std::cerr << "moonharbor-dev-gateway: " << chosen.error() << "\n";
      return 1;
    }
    port = chosen->first;
    hosts = chosen->second ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{"127.0.0.1"};
  }
  const std::string scheme = launch.https ? "https" : "http";

  mh::gateway::Gateway gateway(launch.settings, {launch.update_dir, launch.update_file}, scheme, hosts.front());
  gateway.on_shutdown = [] { kill(getpid(), SIGTERM); };

  std::vector<std::unique_ptr<httplib::Server>> servers;
  for (const auto& host : hosts) {
    auto server = make_server(launch);
    if (!server->is_valid()) {
      std::cerr << "moonharbor-dev-gateway: cannot use the certificate " << launch.cert_file << " and key "
                << launch.key_file << "\n";
      return 1;
    }
    gateway.install(*server);
    const bool bound = port == 0 ? (port = server->bind_to_any_port(host)) > 0 : server->bind_to_port(host, port);
    if (!bound) {
      std::cerr << "moonharbor-dev-gateway: cannot listen on " << url_host(host) << ":" << port << "\n";
      return 1;
    }
    servers.push_back(std::move(server));
  }
  gateway.set_port(port);

  std::vector<std::thread> threads;
  std::atomic<bool> a_loop_ended = false;
  for (auto& server : servers)
    threads.emplace_back([&server, &a_loop_ended] {
      server->listen_after_bind();
      a_loop_ended = true;
    });
  // A server that is stopped before its loop has begun is not stopped at all (the loop then runs
  // for ever), and a loaded machine may start a thread late: the gateway says it listens, and so
  // takes stop signals, only once every loop runs.
  while (!a_loop_ended && !std::ranges::all_of(servers, [](const auto& server) { return server->is_running(); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::cout << "listening on " << scheme << "://" << url_host(hosts.front()) << ":" << port << std::endl;
  if (servers.size() > 1) std::cerr << "also listening on " << scheme << "://[::1]:" << port << "\n";

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  gateway.stop();
  for (auto& server : servers) server->stop();
  for (auto& thread : threads) thread.join();
  return 0;
}
