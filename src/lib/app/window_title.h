#pragma once
// The window's title names the site it shows whenever that is not the client's own: a page can
// copy the launcher's look, but not the title bar the system draws.
#include <string>
#include <string_view>
#include <vector>

namespace mh::app {

// `base` ("Moonharbor") for the launcher and the official origins; for any other page
// "base — host" with the host as the address carries it: its port when it has one, an IPv6
// address in brackets, an international name in its ASCII (punycode) form, which shows a
// look-alike's letters for what they are. An address without a host names its scheme
// ("Moonharbor — data:"); a blob: address names the origin that made it.
std::string window_title(std::string_view base, std::string_view shown_uri,
                         const std::vector<std::string>& official_origins);

}  // namespace mh::app
