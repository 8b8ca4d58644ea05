/*
 * Connects the HTTP addresses to their handlers and holds what those handlers share. install wraps
 * each handler: gateway_route records the request and can drop it, while control_route refuses
 * requests that carry an Origin header. The settings, tickets, recorded requests and stop flag are
 * shared between request threads under one mutex. The health and release handlers therefore work
 * on a copy of the settings and hold no lock while they send. Delayed and silent answers go
 * through wait, which ends early when the client leaves or stop is called.
 */
#include "gateway.h"

#include <algorithm>

#include "connection.h"
#include "replies.h"

namespace mh::gateway {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr std::size_t MAX_RECORDED_REQUESTS = 10000;
constexpr std::size_t MAX_RECORDED_BODY = 4096;

// Takes the query undecoded from the request target, so "/a?x=1&y=%20" gives "x=1&y=%20".
std::string query_of(const Request& req) {
  const auto q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// An absent header becomes null, which keeps it distinct from one sent empty.
json optional_header(const Request& req, const char* name) {
  return req.has_header(name) ? json(req.get_header_value(name)) : json(nullptr);
}

}  // namespace

// The expiry is read from the member settings_, since the parameter has been moved from by then.
// This needs settings_ to be declared before tickets_ in the class.
Gateway::Gateway(Settings settings, UpdateFiles files, std::string scheme, std::string bound_host)
    : files_(std::move(files)),
      scheme_(std::move(scheme)),
      bound_host_(std::move(bound_host)),
      settings_(std::move(settings)),
      tickets_(seconds(settings_.ticket_expiry_seconds)) {}

// Returns a copy, so a handler sees one consistent set of values even if the configuration changes
// while it waits. Code that already holds mutex_, such as post_config, reads settings_ directly.
Settings Gateway::current() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// Returns true only when the full time has passed, and false when the gateway is stopping or the
// client has gone. The mutex is released during each sleep, so other requests go on. The deadline
// is fixed at the start, so early wake-ups do not lengthen the wait.
bool Gateway::wait(int fd, std::int64_t ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(mutex_);
  while (!stopping_ && !peer_gone(fd)) {
    const auto now = Clock::now();
    if (now >= until) return true;
    // Short slices: a client that gave up frees its worker soon.
    wake_.wait_for(lock, std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return false;
}

// The result of wait does not matter here, because the connection is dropped without an answer in
// each case.
void Gateway::hold_silently(const Request& req, std::int64_t hold_ms) {
  const int fd = connection_of(req);
  wait(fd, hold_ms);
  drop_connection(fd);
}

void Gateway::stop() {
  {
    // Setting the flag under the mutex means a waiter cannot test it, miss the notification and
    // then go to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

void Gateway::hang_up(const Request& req) { drop_connection(connection_of(req)); }

std::string Gateway::origin_of(const Request& req, std::string_view scheme) const {
  return origin_for(scheme, req.get_header_value("Host"), bound_host_, port_);
}

void Gateway::record(const Request& req) {
  json entry{
      {"method", req.method},
      {"path", req.path},
      {"query", query_of(req)},
      {"host", optional_header(req, "Host")},
      {"origin", optional_header(req, "Origin")},
      {"contentType", optional_header(req, "Content-Type")},
      {"accept", optional_header(req, "Accept")},
      {"accessControlRequestMethod", optional_header(req, "Access-Control-Request-Method")},
      {"accessControlRequestHeaders", optional_header(req, "Access-Control-Request-Headers")},
      {"signedIn", !session_token(req).empty()},
      {"body", req.body.substr(0, MAX_RECORDED_BODY)},
      {"timeMs", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count()},
  };
  std::lock_guard lock(mutex_);
  // The oldest entry makes room, so the list stays at 10000 and request 10001 pushes out the
  // first.
  if (requests_.size() >= MAX_RECORDED_REQUESTS) requests_.erase(requests_.begin());
  requests_.push_back(std::move(entry));
}

void Gateway::add_cors(const Request& req, Response& res) {
  // Control addresses get no CORS headers, so a page from another origin cannot read their
  // replies.
  if (req.path.starts_with("/__dev/") || !req.has_header("Origin")) return;
  const std::string origin = req.get_header_value("Origin");
  const Settings s = current();
  if (std::ranges::find(s.allowed_origins, origin) == s.allowed_origins.end()) return;
  // Sends back the one matching origin, since this header cannot carry a list. Vary tells caches
  // that the reply depends on the Origin sent.
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
}

// Recording comes first, so requests dropped in "down" mode still show up in /__dev/requests. The
// health mode is read afresh for each request, which lets a test switch it at run time.
Gateway::Handler Gateway::gateway_route(Handler handler) {
  return [this, handler](const Request& req, Response& res) {
    record(req);
    if (current().health == "down") {
      hang_up(req);
      return;
    }
    handler(req, res);
  };
}

// The control addresses answer loopback test clients only: a page in a browser always sends an
// Origin header with its POSTs, so no web page can reconfigure or stop the gateway.
Gateway::Handler Gateway::control_route(Handler handler) {
  // Unlike gateway_route, this neither records the request nor looks at the health mode, so tests
  // can still switch "down" off and their own calls stay out of the list.
  return [handler](const Request& req, Response& res) {
    if (req.has_header("Origin")) {
      send_json(res, {{"error", "control requests with an Origin header are refused"}}, 403);
      return;
    }
    handler(req, res);
  };
}

void Gateway::install(httplib::Server& server) {
  auto member = [this](void (Gateway::*method)(const Request&, Response&)) {
    return [this, method](const Request& req, Response& res) { (this->*method)(req, res); };
  };
  // Runs after the route's handler has filled in the response, so the 404 and OPTIONS answers get
  // CORS headers too.
  server.set_post_routing_handler([this](const Request& req, Response& res) { add_cors(req, res); });

  server.Options(".*", gateway_route([](const Request&, Response& res) {
                   res.status = 204;
                   res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
                   res.set_header("Access-Control-Allow-Headers", "Content-Type");
                   res.set_header("Access-Control-Max-Age", "60");
                 }));

  server.Get("/gateway/health", gateway_route(member(&Gateway::health)));
  server.Get("/downloads/api/releases", gateway_route(member(&Gateway::releases)));
  server.Get("/auth/login", gateway_route(member(&Gateway::login)));
  server.Post("/auth/login/decision", gateway_route(member(&Gateway::login_decision)));
  server.Post("/auth/ticket/poll", gateway_route(member(&Gateway::poll)));
  server.Get("/auth/ticket/consume", gateway_route(member(&Gateway::consume)));
  server.Get("/", gateway_route(member(&Gateway::app)));
  server.Get("/downloads/?", gateway_route(member(&Gateway::downloads)));
  server.Get("/downloads/api/updater/latest.json", gateway_route(member(&Gateway::update_manifest)));
  server.Get("/downloads/files/(.+)", gateway_route(member(&Gateway::update_file)));

  server.Get("/__dev/config", control_route(member(&Gateway::get_config)));
  server.Post("/__dev/config", control_route(member(&Gateway::post_config)));
  server.Get("/__dev/requests", control_route([this](const Request&, Response& res) {
               std::lock_guard lock(mutex_);
               send_json(res, json(requests_));
             }));
  server.Delete("/__dev/requests", control_route([this](const Request&, Response& res) {
                  std::lock_guard lock(mutex_);
                  requests_.clear();
                  res.status = 204;
                }));
  server.Get("/__dev/tickets", control_route(member(&Gateway::list_tickets)));
  server.Post("/__dev/tickets/approve",
              control_route([this](const Request& req, Response& res) { decide_ticket(req, res, true); }));
  server.Post("/__dev/tickets/deny",
              control_route([this](const Request& req, Response& res) { decide_ticket(req, res, false); }));
  server.Post("/__dev/shutdown", control_route([this](const Request&, Response& res) {
                send_json(res, {{"ok", true}});
                // The reply is filled in before the callback runs; without a callback the request
                // is only acknowledged.
                if (on_shutdown) on_shutdown();
              }));

  auto not_found = gateway_route([](const Request&, Response& res) {
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
  // The library tries patterns in the order they were registered, so these catch-alls must stay
  // last or they would hide the routes above.
  server.Get(".*", not_found);
  server.Post(".*", not_found);
  server.Put(".*", not_found);
  server.Delete(".*", not_found);
}

// The "down" mode never gets this far, because gateway_route has already dropped the request. The
// other modes take effect after the delay: 200 ms of delay with a hold of 1000 ms in "silent" mode
// closes the connection after about 1200 ms.
void Gateway::health(const Request& req, Response& res) {
  const Settings s = current();
  // A false result means the client left or the gateway is stopping, so the connection is cut
  // instead of answered.
  if (s.delay_ms > 0 && !wait(connection_of(req), s.delay_ms)) return hang_up(req);
  if (s.health == "silent") return hold_silently(req, s.hold_ms);
  if (s.health == "notjson") return send_not_json(res);
  if (s.health == "empty") return send_json(res, json::object());
  json body{{"gateway", s.health == "unhealthy" ? "degraded" : "ok"},
            {"ok", s.service_ok},
            {"registrationCodeEnabled", s.registration_code_enabled}};
  if (s.latest_release) {
    // Without a configured version, latestRelease is still sent but holds only forceUpdate.
    json latest{{"forceUpdate", s.release_force}};
    if (s.release_version) latest["version"] = *s.release_version;
    body["latestRelease"] = latest;
  }
  // "503ok" changes just the status; the body is the same as in "ok" mode.
  send_json(res, body, s.health == "503ok" ? 503 : 200);
}

// Follows the same order as health: delay, then silence or an error mode, then the normal body. It
// shares release_version and release_force with the health reply, so the two agree under the same
// settings.
void Gateway::releases(const Request& req, Response& res) {
  const Settings s = current();
  if (s.release_delay_ms > 0 && !wait(connection_of(req), s.release_delay_ms)) return hang_up(req);
  if (s.release_mode == "silent") return hold_silently(req, s.hold_ms);
  if (s.release_mode == "404") return send_json(res, {{"error", "not found"}}, 404);
  if (s.release_mode == "500") return send_json(res, {{"error", "internal error"}}, 500);
  if (s.release_mode == "notjson") return send_not_json(res);
  json body{{"forceUpdate", s.release_force}, {"assets", s.release_assets}};
  if (s.release_version) body["version"] = *s.release_version;
  send_json(res, body);
}

}  // namespace mh::gateway
