/*
 * Turns the page's text into a checked address and hands on only that result, never the raw `url`;
 * either step's failure text becomes the reply.
 */
#include "lib/commands/open_system_browser.h"

#include "lib/nav/url_text.h"
#include "lib/seams/url_opener.h"

namespace mh::commands {

Reply open_system_browser(platform::UrlOpener& opener, std::string_view url) {
  const auto address = nav::browser_address(url);
  if (!address) return std::unexpected(std::string(address.error()));
  if (auto opened = opener.open(std::string(*address)); !opened) return std::unexpected(std::move(opened.error()));
  return nlohmann::json(nullptr);
}

}  // namespace mh::commands
