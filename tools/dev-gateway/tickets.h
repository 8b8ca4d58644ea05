// Sign-in tickets as the gateway keeps them: a challenge seen on the sign-in page, approved or
// denied there, polled and consumed with the verifier whose digest the challenge is.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mh::gateway {

// base64url(SHA-256(verifier)), the challenge a verifier belongs to.
std::string challenge_of(std::string_view verifier);

// Two symbols, a hyphen, two symbols, from the digest of "match:" + challenge; the launcher shows
// the same code for the same challenge.
std::string match_code(std::string_view challenge);

// The denial codes the launcher has texts for; the sign-in page offers them (any other code can
// be typed in).
extern const std::vector<std::string> ERROR_CODES;

using Clock = std::chrono::steady_clock;

enum class TicketState { Pending, Approved, Denied, Consumed };
std::string_view state_name(TicketState state);

struct Ticket {
  TicketState state = TicketState::Pending;
  std::string error_code;
  std::string user;
  Clock::time_point created;
};

struct PollAnswer {
  std::string status;      // "pending", "ready" or "denied"
  std::string error_code;  // with "denied"
};

class TicketStore {
 public:
  explicit TicketStore(Clock::duration expiry) : expiry_(expiry) {}

  void set_expiry(Clock::duration expiry) { expiry_ = expiry; }

  // The sign-in page: registers the challenge the first time it is seen.
  Ticket open(const std::string& challenge, Clock::time_point now);

  // A decision for a live ticket; `create` also opens one that is unknown or expired (tests that
  // approve without a browser).
  std::expected<void, std::string> approve(const std::string& challenge, const std::string& user, bool create,
                                           Clock::time_point now);
  std::expected<void, std::string> deny(const std::string& challenge, const std::string& error_code, bool create,
                                        Clock::time_point now);

  // Unknown, expired and already consumed tickets read as pending.
  PollAnswer poll(std::string_view verifier, Clock::time_point now);

  // Signs a window in once: the user name of an approved live ticket, which is then used up.
  std::expected<std::string, std::string> consume(std::string_view verifier, Clock::time_point now);

  std::map<std::string, Ticket> snapshot(Clock::time_point now);

 private:
  void drop_expired(Clock::time_point now);
  std::expected<Ticket*, std::string> decidable(const std::string& challenge, bool create, Clock::time_point now);

  Clock::duration expiry_;
  std::map<std::string, Ticket> tickets_;
};

}  // namespace mh::gateway
