/*
 * Keeps sign-in tickets in a map keyed by challenge and moves each from pending to approved or
 * denied, and from approved to consumed. The browser side names a ticket by its challenge, while
 * poll and consume take the verifier and hash it to find the same entry. Expired entries are
 * dropped at the start of each operation that reads or changes tickets, so no timer is needed. The
 * store takes no lock itself; callers sharing it between threads must hold their own around each
 * call.
 */
#include "tickets.h"

#include "encoding.h"

namespace mh::gateway {

const std::vector<std::string> ERROR_CODES{
    "account_locked",
    "not_in_guild",
    "not_in_role",
    "registration_code_required",
    "registration_code_invalid",
    "registration_code_expired",
    "registration_code_exhausted",
    "registration_code_disabled",
    "oauth_cancelled",
    "rate_limited",
    "service_unavailable",
};

std::string challenge_of(std::string_view verifier) { return base64url(sha256(verifier)); }

std::string match_code(std::string_view challenge) {
  static constexpr std::string_view ALPHABET = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  const std::string d = sha256("match:" + std::string(challenge));
  auto symbol = [&](std::size_t i) { return ALPHABET[static_cast<unsigned char>(d[i]) % 32]; };
  return {symbol(0), symbol(1), '-', symbol(2), symbol(3)};
}

std::string_view state_name(TicketState state) {
  switch (state) {
    case TicketState::Pending:
      return "pending";
    case TicketState::Approved:
      return "approved";
    case TicketState::Denied:
      return "denied";
    case TicketState::Consumed:
      return "consumed";
  }
  return "pending";
}

void TicketStore::drop_expired(Clock::time_point now) {
  // The limit itself counts as expired: with 120 s, a ticket created at 1000 s is gone at 1120 s.
  // Age is measured against the current expiry_, so a changed expiry also affects tickets already
  // open.
  std::erase_if(tickets_, [&](const auto& entry) { return now - entry.second.created >= expiry_; });
}

Ticket TicketStore::open(const std::string& challenge, Clock::time_point now) {
  drop_expired(now);
  // try_emplace leaves an existing ticket alone, and only a fresh one gets a creation time;
  // repeated visits therefore cannot extend its life.
  auto [it, fresh] = tickets_.try_emplace(challenge);
  if (fresh) it->second.created = now;
  return it->second;
}

// Finds the ticket that approve or deny may change. Only a consumed one is refused, so a later
// decision can still replace an earlier one until the ticket is used. The pointer leads into the
// map and is valid only until that entry is erased, so use it before anything drops expired
// tickets.
std::expected<Ticket*, std::string> TicketStore::decidable(const std::string& challenge, bool create,
                                                           Clock::time_point now) {
  drop_expired(now);
  auto it = tickets_.find(challenge);
  if (it == tickets_.end()) {
    if (!create) return std::unexpected(std::string("This sign-in request has expired or is unknown."));
    it = tickets_.try_emplace(challenge).first;
    it->second.created = now;
  }
  if (it->second.state == TicketState::Consumed) {
    return std::unexpected(std::string("This sign-in request has already been used."));
  }
  return &it->second;
}

std::expected<void, std::string> TicketStore::approve(const std::string& challenge, const std::string& user,
                                                      bool create, Clock::time_point now) {
  auto ticket = decidable(challenge, create, now);
  if (!ticket) return std::unexpected(ticket.error());
  (*ticket)->state = TicketState::Approved;
  (*ticket)->user = user;
  (*ticket)->error_code.clear();
  return {};
}

std::expected<void, std::string> TicketStore::deny(const std::string& challenge, const std::string& error_code,
                                                   bool create, Clock::time_point now) {
  auto ticket = decidable(challenge, create, now);
  if (!ticket) return std::unexpected(ticket.error());
  (*ticket)->state = TicketState::Denied;
  (*ticket)->error_code = error_code;
  return {};
}

PollAnswer TicketStore::poll(std::string_view verifier, Clock::time_point now) {
  drop_expired(now);
  auto it = tickets_.find(challenge_of(verifier));
  if (it == tickets_.end()) return {"pending", ""};
  switch (it->second.state) {
    case TicketState::Approved:
      return {"ready", ""};
    case TicketState::Denied:
      return {"denied", it->second.error_code};
    default:
      return {"pending", ""};
  }
}

std::expected<std::string, std::string> TicketStore::consume(std::string_view verifier, Clock::time_point now) {
  drop_expired(now);
  auto it = tickets_.find(challenge_of(verifier));
  if (it == tickets_.end())
    return std::unexpected(std::string("No sign-in request matches this verifier (unknown or expired)."));
  switch (it->second.state) {
    case TicketState::Approved:
      // The entry stays in the map as consumed until it expires. That is what makes a second
      // consume fail, and stops decidable from opening a new ticket for the same challenge in the
      // meantime.
      it->second.state = TicketState::Consumed;
      return it->second.user;
    case TicketState::Consumed:
      return std::unexpected(std::string("This sign-in request has already been used."));
    case TicketState::Denied:
      return std::unexpected(std::string("This sign-in request was denied."));
    case TicketState::Pending:
      break;
  }
  return std::unexpected(std::string("This sign-in request has not been approved yet."));
}

std::map<std::string, Ticket> TicketStore::snapshot(Clock::time_point now) {
  // The result is a copy, so a caller can go on reading it after releasing its lock.
  drop_expired(now);
  return tickets_;
}

}  // namespace mh::gateway
