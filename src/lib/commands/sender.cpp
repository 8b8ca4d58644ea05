#include "lib/commands/sender.h"

#include <algorithm>

#include "lib/nav/launcher_origin.h"

namespace mh::commands {

bool is_trusted_command_sender(std::string_view origin, std::span<const std::string> official_origins) {
  if (origin.empty() || origin == "null") return false;
  if (origin == nav::kLauncherOrigin) return true;
  return std::ranges::find(official_origins, origin) != official_origins.end();
}

}  // namespace mh::commands
