#pragma once
// What a bridge message from the page asks for, and where it goes; the same for every window
// backend. The backend hands over the text of each message with the sender's origin as it can
// vouch for it, and a replier that hops to its main loop.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/commands/app_context.h"
#include "lib/commands/commands.h"

namespace mh::commands {

enum class CallKind { Command, Facility };

struct BridgeCall {
  CallKind kind = CallKind::Command;
  std::string origin;  // the calling document's origin, as the backend vouches for it
  std::string name;
  nlohmann::json args;
};

// Reads {"origin", "call"} where "call" is the page's JSON text of {"kind": "invoke"|"facility",
// "name", "args"}; any other shape, a text past 32 MiB or one nested deeper than 512 levels is an
// error text. The origin was stamped where page scripts cannot reach (WebKit's isolated world).
std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view text);

// The page's call text itself, {"kind", "name", "args"}, from a backend that knows the sender
// (WebView2 names each message's source document): any "origin" the page writes is not read. The
// same limits.
std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view call_text, std::string sender_origin);

// A rejection's text as the page can receive it: bytes that are not UTF-8 repaired to U+FFFD
// (WebKit would otherwise drop the message and resolve the call with null, a failure read as
// success) and NUL replaced the same way (the message travels as a C string and would end there).
std::string rejection_text(std::string_view error);

// Routes one call: facility commands pass the permission check for the sender's origin first
// (the link-click script and `openUrl` reach "opener.open_url" this way); the program's own
// commands go to mh::commands::dispatch with the sender's origin. Exactly one reply per call, and
// every rejection passes rejection_text on its way to the page.
void handle_bridge_call(AppContext& ctx, const BridgeCall& call, commands::Replier reply);

// A call that hands something to another program (the system browser, mail or phone handler):
// `open_system_browser` and the opener facility. Such calls from any page but the launcher wait
// for the user's activation (nav::hand_off_permitted).
bool hands_off(const BridgeCall& call);

using BridgeHandler = std::function<void(const BridgeCall&, commands::Replier)>;

}  // namespace mh::commands
