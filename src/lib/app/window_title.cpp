#include "lib/app/window_title.h"

#include <algorithm>

#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"

namespace mh::app {

namespace {

constexpr std::string_view kSeparator = " — ";

// What the title names for an address that is not the client's own.
std::string site_of(std::string_view uri) {
  const auto parts = nav::split_serialized_url(uri);
  if (parts.scheme == "blob") return site_of(parts.path);
  const auto start = uri.find("://");
  std::string_view authority = start == std::string_view::npos ? "" : uri.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A user name before the host ("https://official@evil.example") is no part of the site.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty()) return std::string(authority);
  return parts.scheme.empty() ? std::string(uri.substr(0, 40)) : parts.scheme + ":";
}

}  // namespace

std::string window_title(std::string_view base, std::string_view shown_uri,
                         const std::vector<std::string>& official_origins) {
  // Nothing shown yet (the launcher's load has not committed): the window is the client's own.
  if (shown_uri.empty()) return std::string(base);
  const std::string origin = nav::origin_of(shown_uri);
  if (!origin.empty() && (origin == nav::kLauncherOrigin || std::find(official_origins.begin(), official_origins.end(),
                                                                      origin) != official_origins.end()))
    return std::string(base);
  return std::string(base) + std::string(kSeparator) + site_of(shown_uri);
}

}  // namespace mh::app
