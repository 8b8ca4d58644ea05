#pragma once
// How much a page may send the native side at once, on each of its channels (bridge calls, link
// clicks): how long one message may be, and how many messages and how much text may wait for
// their answers together. However fast a page sends, what it has copied to the native side and
// what waits there for the main thread stays bounded; past a limit a message is refused unread.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "lib/commands/bridge_calls.h"

namespace mh::commands {

struct ChannelLimits {
  std::size_t max_length;            // of one message
  std::size_t max_length_in_flight;  // of every message not yet answered, together
  std::size_t max_in_flight;         // messages not yet answered
};

// Bridge calls, in UTF-16 units of the page's call text (a real call is a few hundred): the
// isolated world's limits on Linux, the web message reader's on Windows.
inline constexpr ChannelLimits kBridgeCallLimits{4u << 20, 8u << 20, 64};

// The isolated world's messages as the Linux native side receives them, in bytes of UTF-8: the
// call text written as a JSON string takes at most six bytes a unit ("\u0001"), so the calls the
// isolated world lets through stay well inside these (twice its count, as a message here counts
// a moment longer than there, until its answer has gone); a web process that sends more has been
// taken over, and is refused before its message is read.
inline constexpr ChannelLimits kBridgeMessageLimits{32u << 20, 64u << 20, 2 * kBridgeCallLimits.max_in_flight};

// The longest address a link click sends, in UTF-16 units. Servers and browsers handle addresses
// of a few thousand characters (8 Ki is a common server limit, and the address bar shows far
// less); a link four times longer than that is no link a page shows its user, and data: addresses
// are never opened. Longer ones are refused in the page before they are copied anywhere.
inline constexpr std::size_t kMaxLinkAddressLength = 32 * 1024;

// A link click's call text in UTF-16 units: the address with every unit escaped (six units at
// most) inside the call's few words.
inline constexpr std::size_t kMaxLinkClickLength = 6 * kMaxLinkAddressLength + 1024;

// Link clicks waiting for the default handler to start: a user clicks a few links before the
// browser comes up, never dozens.
inline constexpr ChannelLimits kLinkClickLimits{kMaxLinkClickLength, 16 * kMaxLinkClickLength, 16};

inline constexpr std::string_view kMessageTooLarge = "bridge message too large";
inline constexpr std::string_view kTooManyInFlight = "too many bridge calls at once";

// What is in flight on one channel. Used on one thread (the backend's main thread), as its
// counts say what waits there.
class InFlight {
 public:
  explicit constexpr InFlight(ChannelLimits limits) : limits_(limits) {}

  // Counts a message of `length` until release(length), or refuses it with kMessageTooLarge or
  // kTooManyInFlight and counts nothing.
  std::expected<void, std::string_view> admit(std::size_t length);
  // Once for each admitted message, when its answer goes back (or it is dropped).
  void release(std::size_t length);

  std::size_t messages() const { return messages_; }
  std::size_t length() const { return length_; }

 private:
  ChannelLimits limits_;
  std::size_t messages_ = 0;
  std::size_t length_ = 0;
};

// A link click's call text from a backend that knows the sender (WebView2's message source):
// only {"kind": "facility", "name": "opener.open_url", "args": {"url": text}} with an address of
// at most kMaxLinkAddressLength units, read with parse_bridge_call's limits; anything else is an
// error text and asks for nothing. The length is checked before the text is read.
std::expected<BridgeCall, std::string> read_link_click(std::string_view call_text, std::string sender_origin);

}  // namespace mh::commands
