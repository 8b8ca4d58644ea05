#pragma once
// The body of `open_system_browser`: hand a web address to the system's default handler.
#include <string_view>

#include "lib/commands/commands.h"

namespace mh::platform {
class UrlOpener;
}

namespace mh::commands {

inline constexpr std::string_view kOnlyWebUrls = "Only http:// and https:// URLs are permitted";

// Trims Unicode white space, requires a case-sensitive "http://" or "https://" prefix, opens the
// trimmed text. Result null; the opener's failure text is the error as it stands.
Reply open_system_browser(platform::UrlOpener& opener, std::string_view url);

}  // namespace mh::commands
