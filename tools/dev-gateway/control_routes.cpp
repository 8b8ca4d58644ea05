// The /__dev/ control addresses that tests use to set scenarios and decide tickets.
#include "gateway.h"
#include "replies.h"

namespace mh::gateway {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

void Gateway::get_config(const Request&, Response& res) { send_json(res, to_json(current())); }

void Gateway::post_config(const Request& req, Response& res) {
  const json patch = json::parse(req.body, nullptr, false);
  if (patch.is_discarded()) return send_json(res, {{"error", "the body is not JSON"}}, 400);
  std::lock_guard lock(mutex_);
  // Applied under the lock, so other requests see the settings before or after the patch, never
  // halfway.
  if (auto ok = apply_json(settings_, patch); !ok) return send_json(res, {{"error", ok.error()}}, 400);
  // The ticket store keeps its own expiry, so it has to be told whenever the settings change.
  tickets_.set_expiry(seconds(settings_.ticket_expiry_seconds));
  send_json(res, to_json(settings_));
}

// Serves both the approve and the deny address. The ticket is named by its challenge, or by a
// verifier from which the challenge is computed; if both are given, the challenge wins.
void Gateway::decide_ticket(const Request& req, Response& res, bool approve) {
  const json body = json::parse(req.body, nullptr, false);
  // Gives an empty string for a missing or non-string field and also when the body is not a JSON
  // object, so a malformed body ends in the 400 below.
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
  // A decision the ticket store refuses is answered with 409 and the store's own message.
  if (!done) return send_json(res, {{"error", done.error()}}, 409);
  send_json(res, {{"ok", true}, {"challenge", challenge}, {"matchCode", match_code(challenge)}});
}

void Gateway::list_tickets(const Request&, Response& res) {
  json out = json::object();
  std::lock_guard lock(mutex_);
  // One reading of the clock serves both the snapshot and the ages, so states and ages belong to
  // the same moment.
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
