#pragma once
// The launcher origin's answers from the embedded asset set, with every header the asset carries
// (Content-Type, and the content policy for HTML documents), as the Linux scheme sends them.
#include <string_view>

#include "lib/manifest/app_manifest.h"
#include "platform/win32/webview/wiring.h"

namespace mh::win32 {

// The asset under the address's path ("/" is "/index.html") when the address is on the launcher
// origin, 404 otherwise.
AssetResponse launcher_response(const manifest::AppManifest& manifest, std::string_view uri);

}  // namespace mh::win32
