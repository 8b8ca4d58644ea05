#pragma once
// The launcher origin: the shell's own custom scheme for the embedded page. A constant, never a
// setting: local storage is keyed by origin, so changing it would lose every user's saved server.
#include <string_view>

namespace mh::nav {

inline constexpr std::string_view kLauncherScheme = "mh-launcher";
inline constexpr std::string_view kLauncherHost = "localhost";
inline constexpr std::string_view kLauncherOrigin = "mh-launcher://localhost";

}  // namespace mh::nav
