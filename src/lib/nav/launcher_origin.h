#pragma once
// The launcher origin, one per system. A constant, never a setting: local storage is keyed by
// origin, so changing it would lose every user's saved server.
// - Linux: the shell's own custom scheme, served by WebKitGTK's URI scheme handler.
// - Windows: https on a name of the reserved top-level domain `.invalid` (RFC 6761), answered for
//   every request by the web view's resource handler. The web view gives https pages everything a
//   website has (module scripts, fetch, CORS, a secure context) on every runtime version, and a
//   request that ever escaped the handler would fail to resolve instead of reaching some server.
#include <string>
#include <string_view>

#include "lib/nav/url_text.h"

namespace mh::nav {

#ifdef _WIN32
inline constexpr std::string_view kLauncherScheme = "https";
inline constexpr std::string_view kLauncherHost = "launcher.moonharbor.invalid";
inline constexpr std::string_view kLauncherOrigin = "https://launcher.moonharbor.invalid";
#else
inline constexpr std::string_view kLauncherScheme = "mh-launcher";
inline constexpr std::string_view kLauncherHost = "localhost";
inline constexpr std::string_view kLauncherOrigin = "mh-launcher://localhost";
#endif

// The address the window loads for `target`: an absolute address ("scheme://...") as it stands,
// else a file of the launcher page with its query ("index.html?reconnect=1"; leading slashes
// dropped) under the launcher origin.
inline std::string launcher_address(std::string_view target) {
  if (target.find("://") != std::string_view::npos) return std::string(target);
  while (target.starts_with('/')) target.remove_prefix(1);
  return std::string(kLauncherOrigin) + "/" + std::string(target);
}

// Whether `uri` is the launcher's to answer: on Linux every address of the shell's own scheme
// (whatever its host), on Windows, whose launcher scheme is the web's, its origin only.
inline bool is_launcher_address(std::string_view uri) {
#ifdef _WIN32
  return origin_of(uri) == kLauncherOrigin;
#else
  return uri.size() > kLauncherScheme.size() && uri.starts_with(kLauncherScheme) && uri[kLauncherScheme.size()] == ':';
#endif
}

}  // namespace mh::nav
