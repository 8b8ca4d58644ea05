#pragma once
// The launcher origin: the shell's own custom scheme for the embedded page. A constant, never a
// setting: local storage is keyed by origin, so changing it would lose every user's saved server.
#include <string>
#include <string_view>

namespace mh::nav {

inline constexpr std::string_view kLauncherScheme = "mh-launcher";
inline constexpr std::string_view kLauncherHost = "localhost";
inline constexpr std::string_view kLauncherOrigin = "mh-launcher://localhost";

// The address the window loads for `target`: an absolute address ("scheme://...") as it stands,
// else a file of the launcher page with its query ("index.html?reconnect=1"; leading slashes
// dropped) under the launcher origin.
inline std::string launcher_address(std::string_view target) {
  if (target.find("://") != std::string_view::npos) return std::string(target);
  while (target.starts_with('/')) target.remove_prefix(1);
  return std::string(kLauncherOrigin) + "/" + std::string(target);
}

}  // namespace mh::nav
