// Sign-in: the browser page with its decision form, ticket poll and consume, and the remote
// application page that shows the session consume started.
#include <openssl/rand.h>

#include "encoding.h"
#include "gateway.h"
#include "pages.h"
#include "replies.h"

namespace mh::gateway {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// Draws 16 bytes from OpenSSL's generator and writes them as 22 unpadded base64url characters,
// which need no escaping in a cookie. An empty result means the generator failed, so callers test
// for it before using the token as a session key.
std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace

// Reloading the page does not restart a sign-in: open returns the existing ticket with its state
// and age untouched, so an approved one shows as approved.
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
  // A typed code wins over the listed one: errorCodeOther=foo with errorCode=rate_limited denies
  // with foo.
  std::string code = req.get_param_value("errorCodeOther");
  if (code.empty()) code = req.get_param_value("errorCode");
  std::string user = req.get_param_value("user");
  if (user.empty()) user = "dev-user";
  std::expected<void, std::string> done;
  {
    std::lock_guard lock(mutex_);
    // Any decision other than "approve" denies. With create false, a form left open past the
    // expiry gets the 409 page and does not revive its ticket.
    done = approve ? tickets_.approve(challenge, user, false, Clock::now())
                   : tickets_.deny(challenge, code, false, Clock::now());
  }
  if (!done) return send_html(res, decision_page("Sign-in refused", done.error()), 409);
  if (approve) return send_html(res, decision_page("Approved", "Signed in as " + user + ". Return to Moonharbor."));
  send_html(res, decision_page("Denied", "Denied with the code " + code + "."));
}

void Gateway::poll(const Request& req, Response& res) {
  // One copy of the settings serves the whole request, so a change at run time cannot mix two
  // scenarios in one answer.
  const Settings s = current();
  // The delay runs before the lock is taken; waiting under mutex_ would hold up the other handlers
  // that need it.
  if (s.poll_delay_ms > 0 && !wait(connection_of(req), s.poll_delay_ms)) return hang_up(req);
  if (s.poll_mode == "silent") return hold_silently(req, s.hold_ms);
  if (s.poll_mode == "500") return send_json(res, {{"error", "internal error"}}, 500);
  if (s.poll_mode == "notjson") return send_not_json(res);
  // With exceptions off, malformed JSON becomes a discarded value, which is not an object and so
  // ends in the 400 below.
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("verifier") || !body["verifier"].is_string()) {
    return send_json(res, {{"error", "the body must be a JSON object with a verifier"}}, 400);
  }
  const std::string verifier = body["verifier"].get<std::string>();
  PollAnswer answer;
  {
    std::lock_guard lock(mutex_);
    // The poll and the automatic decision share one time and one hold of the lock, so the ticket
    // can neither expire nor be decided elsewhere between them.
    const auto now = Clock::now();
    answer = tickets_.poll(verifier, now);
    // A used ticket refuses the decision, so it stays used.
    if (answer.status == "pending" && s.ticket_auto == "approve") {
      // An unknown challenge also polls as pending. Since create is true, this opens and approves
      // it at once, and the first poll already answers "ready".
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
    // An empty token is not stored as a session; app ignores empty tokens as well.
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
    // A missing or unknown token leaves the user empty, and the page is still sent.
    if (auto it = sessions_.find(token); !token.empty() && it != sessions_.end()) view.user = it->second;
  }
  send_html(res, app_page(view));
}

}  // namespace mh::gateway
