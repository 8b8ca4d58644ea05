// The gateway's addresses over one shared state: scenario settings, ticket store, sessions and the
// log of requests. One Gateway serves every listening socket (127.0.0.1 and ::1 alike).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "settings.h"
#include "tickets.h"
#include "update_files.h"

namespace mh::gateway {

class Gateway {
 public:
  Gateway(Settings settings, UpdateFiles files, std::string scheme, std::string bound_host);

  void set_port(int port) { port_ = port; }
  void install(httplib::Server& server);

  // Wakes every held answer so the servers can stop at once.
  void stop();

  // Called by POST /__dev/shutdown.
  std::function<void()> on_shutdown;

 private:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  Handler gateway_route(Handler handler);
  Handler control_route(Handler handler);
  void add_cors(const httplib::Request& req, httplib::Response& res);
  void record(const httplib::Request& req);
  Settings current() const;
  // Waits ms milliseconds; false as soon as the gateway stops or the client on fd hangs up.
  bool wait(int fd, std::int64_t ms);
  // Holds the request unanswered until the client gives up or hold_ms pass, then hangs up.
  void hold_silently(const httplib::Request& req, std::int64_t hold_ms);
  void hang_up(const httplib::Request& req);
  std::string origin_of(const httplib::Request& req, std::string_view scheme) const;

  void health(const httplib::Request& req, httplib::Response& res);
  void releases(const httplib::Request& req, httplib::Response& res);
  void login(const httplib::Request& req, httplib::Response& res);
  void login_decision(const httplib::Request& req, httplib::Response& res);
  void poll(const httplib::Request& req, httplib::Response& res);
  void consume(const httplib::Request& req, httplib::Response& res);
  void app(const httplib::Request& req, httplib::Response& res);
  void downloads(const httplib::Request& req, httplib::Response& res);
  void update_manifest(const httplib::Request& req, httplib::Response& res);
  void update_file(const httplib::Request& req, httplib::Response& res);

  void get_config(const httplib::Request& req, httplib::Response& res);
  void post_config(const httplib::Request& req, httplib::Response& res);
  void decide_ticket(const httplib::Request& req, httplib::Response& res, bool approve);
  void list_tickets(const httplib::Request& req, httplib::Response& res);

  const UpdateFiles files_;
  const std::string scheme_;
  const std::string bound_host_;
  const Clock::time_point started_ = Clock::now();
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Settings settings_;
  TicketStore tickets_;
  std::map<std::string, std::string> sessions_;  // cookie token -> user
  std::vector<nlohmann::json> requests_;
};

}  // namespace mh::gateway
