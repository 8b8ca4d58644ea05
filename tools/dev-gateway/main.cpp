// moonharbor-dev-gateway [options]: a development gateway for the launcher and the updater. See
// --help for the scenarios and the /__dev/ control addresses.
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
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
  if (!launch.update_file.empty()) {
    auto file = mh::gateway::read_whole_file(launch.update_file);
    if (!file) return std::unexpected(file.error());
  }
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

  const std::vector<std::string> hosts =
      launch.host.empty() ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{launch.host};
  const std::string scheme = launch.https ? "https" : "http";

  mh::gateway::Gateway gateway(launch.settings, {launch.update_dir, launch.update_file}, scheme, hosts.front());
  gateway.on_shutdown = [] { kill(getpid(), SIGTERM); };

  std::vector<std::unique_ptr<httplib::Server>> servers;
  int port = launch.port;
  for (const auto& host : hosts) {
    auto server = make_server(launch);
    if (!server->is_valid()) {
      std::cerr << "moonharbor-dev-gateway: cannot use the certificate " << launch.cert_file << " and key "
                << launch.key_file << "\n";
      return 1;
    }
    gateway.install(*server);
    const bool first = servers.empty();
    bool bound = false;
    if (first && port == 0) {
      port = server->bind_to_any_port(host);
      bound = port > 0;
    } else {
      bound = server->bind_to_port(host, port);
    }
    if (!bound) {
      if (first) {
        std::cerr << "moonharbor-dev-gateway: cannot listen on " << url_host(host) << ":" << launch.port << "\n";
        return 1;
      }
      // The IPv6 loopback is a convenience for clients that try "localhost" as ::1 first.
      std::cerr << "moonharbor-dev-gateway: not listening on " << url_host(host) << ":" << port << "\n";
      continue;
    }
    servers.push_back(std::move(server));
  }
  gateway.set_port(port);

  std::vector<std::thread> threads;
  for (auto& server : servers) threads.emplace_back([&server] { server->listen_after_bind(); });
  std::cout << "listening on " << scheme << "://" << url_host(hosts.front()) << ":" << port << std::endl;
  if (servers.size() > 1) std::cerr << "also listening on " << scheme << "://[::1]:" << port << "\n";

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  gateway.stop();
  for (auto& server : servers) server->stop();
  for (auto& thread : threads) thread.join();
  return 0;
}
