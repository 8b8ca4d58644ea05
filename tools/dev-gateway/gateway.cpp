#include "gateway.h"

#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "connection.h"
#include "encoding.h"
#include "pages.h"

namespace mh::gateway {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr std::string_view SESSION_COOKIE = "mh_dev_session";
constexpr std::size_t MAX_RECORDED_REQUESTS = 10000;
constexpr std::size_t MAX_RECORDED_BODY = 4096;

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void send_json(Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

void send_html(Response& res, const std::string& page, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(page, "text/html; charset=utf-8");
}

void send_not_json(Response& res, int status = 200) {
  res.status = status;
  res.set_content("<html><body>this is not JSON</body></html>", "text/html; charset=utf-8");
}

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string session_token(const Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string(SESSION_COOKIE) + "=";
  std::size_t at = 0;
  while (at < cookies.size()) {
    std::size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string item = cookies.substr(at, end - at);
    item.erase(0, item.find_first_not_of(' '));
    if (item.starts_with(key)) return item.substr(key.size());
    at = end + 1;
  }
  return {};
}

std::string query_of(const Request& req) {
  const auto q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

json optional_header(const Request& req, const char* name) {
  return req.has_header(name) ? json(req.get_header_value(name)) : json(nullptr);
}

int connection_of(const Request& req) { return find_connection(req.remote_addr, req.remote_port, req.local_port); }

}  // namespace

Gateway::Gateway(Settings settings, UpdateFiles files, std::string scheme, std::string bound_host)
    : files_(std::move(files)),
      scheme_(std::move(scheme)),
      bound_host_(std::move(bound_host)),
      settings_(std::move(settings)),
      tickets_(seconds(settings_.ticket_expiry_seconds)) {}

Settings Gateway::current() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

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

void Gateway::hold_silently(const Request& req, std::int64_t hold_ms) {
  const int fd = connection_of(req);
  wait(fd, hold_ms);
  drop_connection(fd);
}

void Gateway::stop() {
  {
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
  if (requests_.size() >= MAX_RECORDED_REQUESTS) requests_.erase(requests_.begin());
  requests_.push_back(std::move(entry));
}

void Gateway::add_cors(const Request& req, Response& res) {
  if (req.path.starts_with("/__dev/") || !req.has_header("Origin")) return;
  const std::string origin = req.get_header_value("Origin");
  const Settings s = current();
  if (std::ranges::find(s.allowed_origins, origin) == s.allowed_origins.end()) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
}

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
  return [handler](const Request& req, Response& res) {
    if (req.has_header("Origin")) {
      send_json(res, {{"error", "control requests with an Origin header are refused"}}, 403);
      return;
    }
    handler(req, res);
  };
}

void Gateway::install(httplib::Server& server) {
  using namespace std::placeholders;
  auto bind = [this](void (Gateway::*method)(const Request&, Response&)) {
    return [this, method](const Request& req, Response& res) { (this->*method)(req, res); };
  };
  server.set_post_routing_handler([this](const Request& req, Response& res) { add_cors(req, res); });

  server.Options(".*", gateway_route([](const Request&, Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.set_header("Access-Control-Max-Age", "60");
  }));

  server.Get("/gateway/health", gateway_route(bind(&Gateway::health)));
  server.Get("/downloads/api/releases", gateway_route(bind(&Gateway::releases)));
  server.Get("/auth/login", gateway_route(bind(&Gateway::login)));
  server.Post("/auth/login/decision", gateway_route(bind(&Gateway::login_decision)));
  server.Post("/auth/ticket/poll", gateway_route(bind(&Gateway::poll)));
  server.Get("/auth/ticket/consume", gateway_route(bind(&Gateway::consume)));
  server.Get("/", gateway_route(bind(&Gateway::app)));
  server.Get("/downloads/?", gateway_route(bind(&Gateway::downloads)));
  server.Get("/downloads/api/updater/latest.json", gateway_route(bind(&Gateway::update_manifest)));
  server.Get("/downloads/files/(.+)", gateway_route(bind(&Gateway::update_file)));

  server.Get("/__dev/config", control_route(bind(&Gateway::get_config)));
  server.Post("/__dev/config", control_route(bind(&Gateway::post_config)));
  server.Get("/__dev/requests", control_route([this](const Request&, Response& res) {
    std::lock_guard lock(mutex_);
    send_json(res, json(requests_));
  }));
  server.Delete("/__dev/requests", control_route([this](const Request&, Response& res) {
    std::lock_guard lock(mutex_);
    requests_.clear();
    res.status = 204;
  }));
  server.Get("/__dev/tickets", control_route(bind(&Gateway::list_tickets)));
  server.Post("/__dev/tickets/approve",
              control_route([this](const Request& req, Response& res) { decide_ticket(req, res, true); }));
  server.Post("/__dev/tickets/deny",
              control_route([this](const Request& req, Response& res) { decide_ticket(req, res, false); }));
  server.Post("/__dev/shutdown", control_route([this](const Request&, Response& res) {
    send_json(res, {{"ok", true}});
    if (on_shutdown) on_shutdown();
  }));

  auto not_found = gateway_route([](const Request&, Response& res) {
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
  server.Get(".*", not_found);
  server.Post(".*", not_found);
  server.Put(".*", not_found);
  server.Delete(".*", not_found);
}

void Gateway::health(const Request& req, Response& res) {
  const Settings s = current();
  if (s.delay_ms > 0 && !wait(connection_of(req), s.delay_ms)) return hang_up(req);
  if (s.health == "silent") {
    return hold_silently(req, s.hold_ms);
  }
  if (s.health == "notjson") return send_not_json(res);
  if (s.health == "empty") return send_json(res, json::object());
  json body{{"gateway", s.health == "unhealthy" ? "degraded" : "ok"},
            {"ok", s.service_ok},
            {"registrationCodeEnabled", s.registration_code_enabled}};
  if (s.latest_release) {
    json latest{{"forceUpdate", s.release_force}};
    if (s.release_version) latest["version"] = *s.release_version;
    body["latestRelease"] = latest;
  }
  send_json(res, body, s.health == "503ok" ? 503 : 200);
}

void Gateway::releases(const Request& req, Response& res) {
  const Settings s = current();
  if (s.release_delay_ms > 0 && !wait(connection_of(req), s.release_delay_ms)) return hang_up(req);
  if (s.release_mode == "silent") {
    return hold_silently(req, s.hold_ms);
  }
  if (s.release_mode == "404") return send_json(res, {{"error", "not found"}}, 404);
  if (s.release_mode == "500") return send_json(res, {{"error", "internal error"}}, 500);
  if (s.release_mode == "notjson") return send_not_json(res);
  json body{{"forceUpdate", s.release_force}, {"assets", s.release_assets}};
  if (s.release_version) body["version"] = *s.release_version;
  send_json(res, body);
}

void Gateway::login(const Request& req, Response& res) {
  const std::string challenge = req.get_param_value("ticket_challenge");
  if (challenge.empty() || challenge.size() > 256) {
    return send_html(res, decision_page("Sign-in refused", "The address carries no usable ticket_challenge."), 400);
  }
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    ticket = tickets_.open(challenge, Clock::now());
  }
  LoginView view{challenge, std::nullopt, match_code(challenge), std::string(state_name(ticket.state))};
  if (req.has_param("reg_code")) view.reg_code = req.get_param_value("reg_code");
  send_html(res, login_page(view));
}

void Gateway::login_decision(const Request& req, Response& res) {
  const std::string challenge = req.get_param_value("challenge");
  const bool approve = req.get_param_value("decision") == "approve";
  std::string code = req.get_param_value("errorCodeOther");
  if (code.empty()) code = req.get_param_value("errorCode");
  std::string user = req.get_param_value("user");
  if (user.empty()) user = "dev-user";
  std::expected<void, std::string> done;
  {
    std::lock_guard lock(mutex_);
    done = approve ? tickets_.approve(challenge, user, false, Clock::now())
                   : tickets_.deny(challenge, code, false, Clock::now());
  }
  if (!done) return send_html(res, decision_page("Sign-in refused", done.error()), 409);
  if (approve) return send_html(res, decision_page("Approved", "Signed in as " + user + ". Return to Moonharbor."));
  send_html(res, decision_page("Denied", "Denied with the code " + code + "."));
}

void Gateway::poll(const Request& req, Response& res) {
  const Settings s = current();
  if (s.poll_delay_ms > 0 && !wait(connection_of(req), s.poll_delay_ms)) return hang_up(req);
  if (s.poll_mode == "silent") {
    return hold_silently(req, s.hold_ms);
  }
  if (s.poll_mode == "500") return send_json(res, {{"error", "internal error"}}, 500);
  if (s.poll_mode == "notjson") return send_not_json(res);
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("verifier") || !body["verifier"].is_string()) {
    return send_json(res, {{"error", "the body must be a JSON object with a verifier"}}, 400);
  }
  const std::string verifier = body["verifier"].get<std::string>();
  PollAnswer answer;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    answer = tickets_.poll(verifier, now);
    // A used ticket refuses the decision, so it stays used.
    if (answer.status == "pending" && s.ticket_auto == "approve") {
      if (tickets_.approve(challenge_of(verifier), "dev-user", true, now)) answer = {"ready", ""};
    } else if (answer.status == "pending" && s.ticket_auto == "deny") {
      if (tickets_.deny(challenge_of(verifier), s.ticket_auto_error_code, true, now)) {
        answer = {"denied", s.ticket_auto_error_code};
      }
    }
  }
  json reply{{"status", answer.status}};
  if (answer.status == "denied") reply["errorCode"] = answer.error_code;
  send_json(res, reply);
}

void Gateway::consume(const Request& req, Response& res) {
  const std::string token = random_token();
  std::expected<std::string, std::string> user;
  {
    std::lock_guard lock(mutex_);
    user = tickets_.consume(req.get_param_value("verifier"), Clock::now());
    if (user && !token.empty()) sessions_[token] = *user;
  }
  if (!user) return send_html(res, decision_page("Sign-in refused", user.error()), 403);
  res.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=" + token + "; Path=/; HttpOnly; SameSite=Lax");
  res.set_redirect("/?app_client=1&app_ver=" + percent_encode(req.get_param_value("app_ver")), 302);
}

void Gateway::app(const Request& req, Response& res) {
  AppView view{"", req.get_param_value("app_client"), req.get_param_value("app_ver")};
  const std::string token = session_token(req);
  {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(token); !token.empty() && it != sessions_.end()) view.user = it->second;
  }
  send_html(res, app_page(view));
}

void Gateway::downloads(const Request&, Response& res) {
  const Settings s = current();
  send_html(res, downloads_page(s.release_version, s.release_assets, files_.names()));
}

void Gateway::update_manifest(const Request& req, Response& res) {
  const Settings s = current();
  if (s.manifest_mode == "204") {
    res.status = 204;
    return;
  }
  if (s.manifest_mode == "404") return send_json(res, {{"error", "not found"}}, 404);
  if (s.manifest_mode == "500") return send_json(res, {{"error", "internal error"}}, 500);
  if (s.manifest_body) {
    res.set_header("Cache-Control", "no-store");
    return res.set_content(*s.manifest_body, "application/json");
  }
  if (!s.manifest.is_null()) return send_json(res, s.manifest);
  // Nothing configured: no update on offer.
  if (s.update_version.empty()) {
    res.status = 204;
    return;
  }
  send_json(res, build_manifest(s, origin_of(req, scheme_)));
}

void Gateway::update_file(const Request& req, Response& res) {
  const Settings s = current();
  const std::string name = req.matches[1];
  const auto path = files_.find(name);
  if (s.file_mode == "404" || !path) {
    res.status = 404;
    return res.set_content("no such file", "text/plain");
  }
  if (s.file_mode == "redirect-http") {
    const std::string target =
        s.redirect_url.empty() ? origin_of(req, "http") + "/downloads/files/" + percent_encode(name) : s.redirect_url;
    return res.set_redirect(target, 302);
  }
  auto data = read_whole_file(*path);
  if (!data) {
    res.status = 500;
    return res.set_content(data.error(), "text/plain");
  }
  auto bytes = std::make_shared<const std::string>(std::move(*data));
  const std::string type = "application/octet-stream";
  const std::size_t size = bytes->size();

  if (s.file_mode == "chunked") {
    res.set_chunked_content_provider(type, [bytes](std::size_t offset, httplib::DataSink& sink) {
      constexpr std::size_t CHUNK = 64 * 1024;
      if (offset < bytes->size()) {
        return sink.write(bytes->data() + offset, std::min(CHUNK, bytes->size() - offset));
      }
      sink.done();
      return true;
    });
  } else if (s.file_mode == "slow") {
    const int fd = connection_of(req);
    res.set_content_provider(size, type, [this, bytes, s, fd](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      return wait(fd, s.slow_byte_ms) && sink.write(bytes->data() + offset, 1);
    });
  } else if (s.file_mode == "stall") {
    const std::size_t stall_at =
        std::min<std::size_t>(static_cast<std::size_t>(s.stall_after_bytes), size == 0 ? 0 : size - 1);
    const int fd = connection_of(req);
    res.set_content_provider(size, type, [this, bytes, s, stall_at, fd](std::size_t offset, std::size_t,
                                                                        httplib::DataSink& sink) {
      if (offset < stall_at) return sink.write(bytes->data() + offset, stall_at - offset);
      wait(fd, s.hold_ms);
      return false;  // the connection closes short of Content-Length
    });
  } else if (s.file_mode == "overlong") {
    res.set_header("Connection", "close");
    res.set_content_provider(size, type, [bytes, s](std::size_t, std::size_t, httplib::DataSink& sink) {
      const std::string extra(static_cast<std::size_t>(s.extra_bytes), '\0');
      return sink.write(bytes->data(), bytes->size()) && sink.write(extra.data(), extra.size());
    });
  } else {
    res.set_content(*bytes, type);
  }
}

void Gateway::get_config(const Request&, Response& res) { send_json(res, to_json(current())); }

void Gateway::post_config(const Request& req, Response& res) {
  const json patch = json::parse(req.body, nullptr, false);
  if (patch.is_discarded()) return send_json(res, {{"error", "the body is not JSON"}}, 400);
  std::lock_guard lock(mutex_);
  if (auto ok = apply_json(settings_, patch); !ok) return send_json(res, {{"error", ok.error()}}, 400);
  tickets_.set_expiry(seconds(settings_.ticket_expiry_seconds));
  send_json(res, to_json(settings_));
}

void Gateway::decide_ticket(const Request& req, Response& res, bool approve) {
  const json body = json::parse(req.body, nullptr, false);
  auto text = [&](const char* name) {
    return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>()
                                                                               : std::string();
  };
  std::string challenge = text("challenge");
  if (challenge.empty() && !text("verifier").empty()) challenge = challenge_of(text("verifier"));
  if (challenge.empty()) return send_json(res, {{"error", "a challenge or a verifier is needed"}}, 400);
  std::string user = text("user");
  if (user.empty()) user = "dev-user";
  std::lock_guard lock(mutex_);
  auto done = approve ? tickets_.approve(challenge, user, true, Clock::now())
                      : tickets_.deny(challenge, text("errorCode"), true, Clock::now());
  if (!done) return send_json(res, {{"error", done.error()}}, 409);
  send_json(res, {{"ok", true}, {"challenge", challenge}, {"matchCode", match_code(challenge)}});
}

void Gateway::list_tickets(const Request&, Response& res) {
  json out = json::object();
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  for (const auto& [challenge, t] : tickets_.snapshot(now)) {
    out[challenge] = {
        {"state", state_name(t.state)},
        {"errorCode", t.error_code},
        {"user", t.user},
        {"matchCode", match_code(challenge)},
        {"ageMs", std::chrono::duration_cast<std::chrono::milliseconds>(now - t.created).count()},
    };
  }
  send_json(res, out);
}

}  // namespace mh::gateway
