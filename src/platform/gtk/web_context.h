#pragma once
// The web context of the shell: persistent website data under the bundle's own folders, the
// launcher scheme, and (test builds) automation.
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/gtk/asset_scheme.h"

namespace mh::gtk {

struct DataDirectories {
  std::string data;   // <XDG data home>/<bundle id>
  std::string cache;  // <XDG cache home>/<bundle id>
};

DataDirectories data_directories(std::string_view bundle_id);

struct WebContextOptions {
  std::string bundle_id;  // empty: ephemeral data, nothing written to disk (tests)
  bool automation = false;
  bool composites = true;  // false: its views never composite (graphics_probe.h)
};

// A new context (full reference). Local storage persists across restarts in the data folder;
// the data and cache folders are made, or tightened to, rights for the user alone (0700). The
// environment is as it was before when this returns.
WebKitWebContext* create_web_context(const WebContextOptions& options, AssetServer serve);

}  // namespace mh::gtk
