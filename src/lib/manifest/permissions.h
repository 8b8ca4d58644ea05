#pragma once
// Which of the shell's own facility commands a page may run. The grant applies to the window
// labelled "main" and only to documents of the launcher origin (the embedded content); no entry
// names a remote origin, so a gateway page is granted nothing. The program's own three native
// commands are not facility commands and appear nowhere here. No update facility command is
// granted: the page updates only through `perform_desktop_update`.
#include <array>
#include <span>
#include <string_view>

#include "lib/nav/launcher_origin.h"

namespace mh::manifest {

struct PermissionSet {
  std::span<const std::string_view> windows;
  std::span<const std::string_view> origins;
  std::span<const std::string_view> commands;
  // URL patterns "opener.open_url" accepts; "*" matches any rest of the text.
  std::span<const std::string_view> opener_url_scope;
};

inline constexpr std::array<std::string_view, 1> kPermittedWindows{"main"};
inline constexpr std::array<std::string_view, 1> kPermittedOrigins{nav::kLauncherOrigin};
// The shell's facilities with a page-side API: event listening and URL opening.
inline constexpr std::array<std::string_view, 3> kPermittedCommands{"event.listen", "event.unlisten",
                                                                    "opener.open_url"};
inline constexpr std::array<std::string_view, 4> kOpenerUrlScope{"mailto:*", "tel:*", "http://*", "https://*"};

inline constexpr PermissionSet kPermissions{kPermittedWindows, kPermittedOrigins, kPermittedCommands, kOpenerUrlScope};

}  // namespace mh::manifest
