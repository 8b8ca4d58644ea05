#pragma once
// The body of `open_system_browser`: hand a web address to the system's default handler.
#include <string_view>

#include "lib/commands/commands.h"
#include "lib/nav/url_text.h"

namespace mh::platform {
class UrlOpener;
}

namespace mh::commands {

inline constexpr std::string_view kOnlyWebUrls = nav::kOnlyWebUrls;

// Opens the address `nav::browser_address` makes of `url` (trimmed, a case-sensitive "http://" or
// "https://" prefix, no control character or blank inside) or replies with its refusal. Result
// null; the opener's failure text is the error as it stands.
Reply open_system_browser(platform::UrlOpener& opener, std::string_view url);

}  // namespace mh::commands
