#pragma once
// Which documents may run the program's own commands. The window can show any web address, so
// without this any site it navigates to could start an update or open the browser at will.
#include <span>
#include <string>
#include <string_view>

namespace mh::commands {

// The launcher origin and the official server origins (normalised, as the manifest lists them)
// are trusted; every other origin, an opaque "null" one and an empty one are not. Origins are
// compared as whole texts: the bridge stamps location.origin, which is already normalised.
bool is_trusted_command_sender(std::string_view origin, std::span<const std::string> official_origins);

}  // namespace mh::commands
