#pragma once
// The script bridge on a WebKit content manager: user scripts in the page world and the isolated
// world, and the reply-capable message handler registered in the isolated world only.
#include <nlohmann/json.hpp>
#include <string_view>

#include <webkit2/webkit2.h>

#include "lib/commands/bridge_calls.h"

namespace mh::gtk {

// Adds the bridge scripts (and the link-click script when `link_clicks` is set) to `manager` and
// routes every message to `handler`. Replies go back on the main thread whichever thread calls
// the replier. Call on the main thread before the first page loads.
void install_bridge(WebKitUserContentManager* manager, commands::BridgeHandler handler, bool link_clicks);

// Hands a native event to the current document's `listen` handlers. Main thread only.
void deliver_event(WebKitWebView* view, std::string_view name, const nlohmann::json& payload);

}  // namespace mh::gtk
