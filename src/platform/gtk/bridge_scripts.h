#pragma once
// The scripts the shell injects into every top-level document, and the text that hands a native
// event to them.
//
// Two worlds: the page world holds the one frozen global `window.moonharbor`; an isolated world,
// which page scripts cannot reach, holds the message handler, stamps every call with the
// document's origin and filters events. The two talk through DOM events whose detail is a JSON
// string, since objects do not cross worlds.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mh::gtk {

inline constexpr const char* kBridgeWorld = "moonharbor-bridge";
inline constexpr const char* kBridgeHandler = "moonharbor";

// Page world: defines `window.moonharbor` with `invoke`, `listen` and `openUrl`.
extern const std::string_view kPageWorldScript;
// Isolated world: forwards calls to the native handler with `location.origin`, replies, events.
extern const std::string_view kBridgeWorldScript;
// Isolated world: sends qualifying link clicks to the URL-opening facility.
extern const std::string_view kLinkClickScript;

// Script for the isolated world that delivers `payload` to the document's `listen` handlers of
// `name`. Name and payload travel as JSON string literals, never as script text, so no payload
// can run code. Never throws; invalid UTF-8 in strings becomes U+FFFD.
std::string event_delivery_script(std::string_view name, const nlohmann::json& payload);

}  // namespace mh::gtk
