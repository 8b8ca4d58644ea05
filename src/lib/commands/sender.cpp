#include "lib/commands/sender.h"

#include "lib/nav/guard.h"

namespace mh::commands {

bool is_trusted_command_sender(std::string_view origin, std::span<const std::string> official_origins) {
  // The documents the guard lets use the reserved paths are the ones that may run commands.
  return nav::is_trusted_origin(origin, official_origins);
}

}  // namespace mh::commands
