#include "lib/nav/guard.h"

#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"
#include "lib/runtime/delayed.h"
#include "platform/shell.h"
#include "platform/url_opener.h"

namespace mh::nav {
namespace {

NavigationDecision cancel() { return {.allow = false, .launcher_route = {}, .open_in_browser = {}}; }

NavigationDecision cancel_to_route(std::string_view route) {
  NavigationDecision d = cancel();
  d.launcher_route = std::string(kLauncherOrigin) + "/" + std::string(route);
  return d;
}

NavigationDecision cancel_and_open(std::string text) {
  NavigationDecision d = cancel();
  d.open_in_browser = std::move(text);
  return d;
}

bool is_download_page(std::string_view path) {
  return path == "/downloads" || path.starts_with("/downloads/");
}

}  // namespace

NavigationDecision decide_navigation(std::string_view url) {
  const UrlParts parts = split_serialized_url(url);

  if (parts.scheme == "moonharbor") return cancel();

  // Reserved paths count on every scheme and host; the query tests are on the raw text.
  if (parts.path == "/__kiln_launcher")
    return cancel_to_route(parts.query.find("logged_out=1") != std::string_view::npos ? kRouteLoggedOut
                                                                                       : kRouteReconnect);
  if (parts.path == "/__app_auto_update")
    return cancel_to_route(parts.query.find("force=1") != std::string_view::npos ? kRouteForcedUpdate
                                                                                  : kRouteAutoUpdate);
  if (parts.path == "/__app_open_external") {
    const auto value = first_form_value(parts.query, "url");
    if (!value) return cancel();
    const std::string_view target = trim_unicode_whitespace(*value);
    return has_web_prefix(target) ? cancel_and_open(std::string(target)) : cancel();
  }

  if ((parts.scheme == "http" || parts.scheme == "https") && is_download_page(parts.path))
    return cancel_and_open(std::string(url));

  return {};
}

void carry_out_navigation_followups(platform::Shell& shell, platform::UrlOpener& opener,
                                    const NavigationDecision& decision,
                                    const DetachedScheduler& schedule) {
  // Called from the web view's policy callback: a thread that cannot be started is dropped like
  // any other failed follow-up, never thrown back through the callback.
  try {
    if (!decision.launcher_route.empty())
      schedule(kLauncherRouteDelay,
               [&shell, route = decision.launcher_route] { shell.navigate_main_window(route); });
  } catch (...) {
  }
  try {
    if (!decision.open_in_browser.empty())
      schedule(std::chrono::milliseconds{0},
               [&opener, text = decision.open_in_browser] { (void)opener.open(text); });
  } catch (...) {
  }
}

void carry_out_navigation_followups(app::AppContext& ctx, const NavigationDecision& decision) {
  carry_out_navigation_followups(ctx.shell, ctx.opener, decision, runtime::run_detached_after);
}

}  // namespace mh::nav
