#include "platform/gtk/bridge_scripts.h"

#include <moonharbor/scripts/bridge_world_gtk.h>
#include <moonharbor/scripts/link_click_gtk.h>
#include <moonharbor/scripts/page_api_gtk.h>

namespace mh::gtk {

namespace {

// A JSON string literal is also a JavaScript string literal; ASCII-only output keeps U+2028 and
// friends out of the script text.
std::string js_string_literal(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The scripts are .js files beside this one (and in platform/scripts), embedded by the build.
const std::string_view kPageWorldScript = scripts::kPageApiGtk;
const std::string_view kBridgeWorldScript = scripts::kBridgeWorldGtk;
const std::string_view kLinkClickScript = scripts::kLinkClickGtk;

std::string event_delivery_script(std::string_view name, const nlohmann::json& payload) {
  try {
    const std::string payload_text = payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return "globalThis.__moonharborDeliver && globalThis.__moonharborDeliver(" + js_string_literal(name) + ", " +
           js_string_literal(payload_text) + ");";
  } catch (...) {
    return {};
  }
}

}  // namespace mh::gtk
