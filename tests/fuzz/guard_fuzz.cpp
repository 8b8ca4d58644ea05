// Addresses reaching the navigation guard: whatever the remote page navigates to, the decision is
// one of the shapes the shell can carry out, the product's own scheme only ever cancels, a launcher
// route is one of the four, nothing but a web, mail or phone address without controls or blanks is
// handed to the system, a reserved path asked for by a foreign page does nothing, and no page but
// the launcher reaches the launcher origin or the official ticket consume.
#include <array>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lib/nav/guard.h"
#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"
#include "lib/text/white_space.h"

namespace {

using mh::nav::NavigationContext;
using mh::nav::NavigationDecision;

const std::vector<std::string> kOfficial{"https://h.example", "http://h.example"};

NavigationDecision decide_navigation(std::string_view url, std::string_view shown = "https://h.example/app") {
  return mh::nav::decide_navigation(url, NavigationContext{.shown_document = shown, .official_origins = kOfficial});
}

std::string route(std::string_view text) { return std::string(mh::nav::kLauncherOrigin) + "/" + std::string(text); }

const std::array<std::string, 4>& launcher_routes() {
  static const std::array<std::string, 4> routes = {route(mh::nav::kRouteLoggedOut), route(mh::nav::kRouteReconnect),
                                                    route(mh::nav::kRouteAutoUpdate),
                                                    route(mh::nav::kRouteForcedUpdate)};
  return routes;
}

std::string lower_scheme(std::string_view text) {
  std::string scheme;
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return scheme;
  for (char c : text.substr(0, colon)) scheme.push_back(mh::fuzz::ascii_lower(c));
  return scheme;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool only_cancels(const NavigationDecision& d) {
  return !d.allow && d.launcher_route.empty() && d.open_in_browser.empty();
}

void check_shape(std::string_view url, const NavigationDecision& d) {
  if (d.allow) FUZZ_CHECK(d.launcher_route.empty() && d.open_in_browser.empty());
  // One follow-up at most: a route and a browser open never come together.
  FUZZ_CHECK(d.launcher_route.empty() || d.open_in_browser.empty());
  if (!d.launcher_route.empty()) {
    bool known = false;
    for (const auto& r : launcher_routes()) known = known || d.launcher_route == r;
    FUZZ_CHECK(known);
  }
  if (!d.open_in_browser.empty()) {
    const std::string scheme = lower_scheme(d.open_in_browser);
    FUZZ_CHECK(scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel");
    if (scheme != "http" && scheme != "https") FUZZ_CHECK(!mh::nav::has_control_or_blank(d.open_in_browser));
  }
  if (lower_scheme(url) == "moonharbor") FUZZ_CHECK(only_cancels(d));
}

// The query exactly as the guard reads it after a reserved path: up to the fragment.
std::string_view query_of_suffix(std::string_view suffix) { return suffix.substr(0, suffix.find('#')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = mh::fuzz::as_text(data, size);
  const NavigationDecision plain = decide_navigation(input);
  check_shape(input, plain);
  // Whatever the address, a page of no trusted origin gets no launcher route out of the guard.
  for (std::string_view shown : {"https://evil.example/", "", "about:blank"}) {
    const NavigationDecision foreign = decide_navigation(input, shown);
    check_shape(input, foreign);
    FUZZ_CHECK(foreign.launcher_route.empty());
  }

  // The same text behind the product scheme, in any letter case, is cancelled and nothing else.
  for (std::string_view scheme : {"moonharbor:", "MoonHarbor:", "moonharbor://x/__kiln_launcher?"}) {
    const std::string url = std::string(scheme) + std::string(input);
    FUZZ_CHECK(only_cancels(decide_navigation(url)));
  }

  const std::string_view query = query_of_suffix(input);
  {
    const auto d = decide_navigation("https://h.example/__kiln_launcher?" + std::string(input));
    check_shape("https:", d);
    FUZZ_CHECK(!d.allow && d.open_in_browser.empty());
    const bool signed_out = query.find("logged_out=1") != std::string_view::npos;
    FUZZ_CHECK(d.launcher_route == route(signed_out ? mh::nav::kRouteLoggedOut : mh::nav::kRouteReconnect));
  }
  {
    const auto d = decide_navigation("http://h.example/__app_auto_update?" + std::string(input));
    check_shape("http:", d);
    FUZZ_CHECK(!d.allow && d.open_in_browser.empty());
    const bool forced = query.find("force=1") != std::string_view::npos;
    FUZZ_CHECK(d.launcher_route == route(forced ? mh::nav::kRouteForcedUpdate : mh::nav::kRouteAutoUpdate));
  }
  {
    const auto d = decide_navigation("https://h.example/__app_open_external?" + std::string(input));
    check_shape("https:", d);
    FUZZ_CHECK(!d.allow && d.launcher_route.empty());
    if (!d.open_in_browser.empty()) {
      const std::string& text = d.open_in_browser;
      FUZZ_CHECK(mh::nav::has_web_prefix(text));
      // Decoded form data is always text, and it arrives trimmed.
      FUZZ_CHECK(mh::nav::repair_utf8(text) == text);
      FUZZ_CHECK(!is_ascii_space(text.back()));
      FUZZ_CHECK(mh::text::trim_unicode_white_space(text) == text);
      FUZZ_CHECK(!mh::nav::has_control_or_blank(text));
    }
    FUZZ_CHECK(only_cancels(
        decide_navigation("https://h.example/__app_open_external?" + std::string(input), "https://evil.example/")));
  }
  // No page but the launcher reaches a launcher address or the official ticket consume.
  for (const std::string& url : {std::string(mh::nav::kLauncherOrigin) + "/" + std::string(input),
                                 "https://h.example/auth/ticket/consume?" + std::string(input)}) {
    FUZZ_CHECK(only_cancels(decide_navigation(url, "https://evil.example/")));
    FUZZ_CHECK(only_cancels(decide_navigation(url)));
  }
  {
    const std::string url = "https://h.example/downloads/" + std::string(input);
    const auto d = decide_navigation(url);
    check_shape(url, d);
    FUZZ_CHECK(!d.allow && d.launcher_route.empty() && d.open_in_browser == url && d.window_only);
  }
  return 0;
}
