#include "lib/commands/open_system_browser.h"

#include "lib/nav/url_text.h"
#include "platform/url_opener.h"

namespace mh::commands {

Reply open_system_browser(platform::UrlOpener& opener, std::string_view url) {
  const std::string_view trimmed = nav::trim_unicode_whitespace(url);
  if (!nav::has_web_prefix(trimmed)) return std::unexpected(std::string(kOnlyWebUrls));
  if (auto opened = opener.open(std::string(trimmed)); !opened)
    return std::unexpected(std::move(opened.error()));
  return nlohmann::json(nullptr);
}

}  // namespace mh::commands
