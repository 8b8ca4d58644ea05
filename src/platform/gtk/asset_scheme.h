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

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using AssetServer = std::function<SchemeResponse(std::string_view uri)>;

// The answer for one request address of the launcher scheme: the asset under the address's path
// when the host is the launcher host, 404 otherwise.
SchemeResponse launcher_response(const manifest::AppManifest& manifest, std::string_view uri);

// Registers the launcher scheme on `context`, secure (so crypto.subtle and fetches to https and
// loopback gateways work) and CORS-enabled, answered by `serve`.
void register_launcher_scheme(WebKitWebContext* context, AssetServer serve);

}  // namespace mh::gtk
