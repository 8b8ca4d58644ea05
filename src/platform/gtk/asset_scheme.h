#pragma once
// The launcher origin's scheme: every request is answered from the embedded asset set, with all
// of the asset's headers (Content-Type, and the content policy for HTML documents).
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "lib/manifest/app_manifest.h"

namespace mh::gtk {

using SchemeResponse = manifest::LauncherReply;
using AssetServer = std::function<SchemeResponse(std::string_view uri)>;

// Registers the launcher scheme on `context`, secure (so crypto.subtle and fetches to https and
// loopback gateways work) and CORS-enabled, answered by `serve`.
void register_launcher_scheme(WebKitWebContext* context, AssetServer serve);

}  // namespace mh::gtk
