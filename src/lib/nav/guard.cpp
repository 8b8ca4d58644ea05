#include "lib/nav/guard.h"

#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"
#include "lib/runtime/delayed.h"
#include "lib/runtime/log.h"
#include "platform/shell.h"
#include "platform/url_opener.h"

namespace mh::nav {
namespace {

NavigationDecision cancel() {
  return {.allow = false, .launcher_route = {}, .open_in_browser = {}, .window_only = false};
}

NavigationDecision window_only(NavigationDecision d) {
  d.window_only = true;
  return d;
}

NavigationDecision cancel_to_route(std::string_view route) {
  NavigationDecision d = cancel();
  d.launcher_route = launcher_address(route);
  return d;
}

NavigationDecision cancel_and_open(std::string text) {
  NavigationDecision d = cancel();
  d.open_in_browser = std::move(text);
  return d;
}

bool is_download_page(std::string_view path) { return path == "/downloads" || path.starts_with("/downloads/"); }

bool is_reserved_path(std::string_view path) {
  return path == "/__kiln_launcher" || path == "/__app_auto_update" || path == "/__app_open_external";
}

// Schemes the web view handles itself. Any other one would leave the window on an error page.
bool is_web_view_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == kLauncherScheme || scheme == "about" || scheme == "data" ||
         scheme == "blob" || scheme == "file" || scheme == "javascript";
}

NavigationDecision reserved_path_action(const UrlParts& parts) {
  if (parts.path == "/__kiln_launcher")
    return cancel_to_route(parts.query.find("logged_out=1") != std::string_view::npos ? kRouteLoggedOut
                                                                                      : kRouteReconnect);
  if (parts.path == "/__app_auto_update")
    return cancel_to_route(parts.query.find("force=1") != std::string_view::npos ? kRouteForcedUpdate
                                                                                 : kRouteAutoUpdate);
  const auto value = first_form_value(parts.query, "url");
  if (!value) return cancel();
  const auto address = browser_address(*value);
  return address ? cancel_and_open(std::string(*address)) : cancel();
}

// The launcher route goes to the log without its origin: on Windows that is an https name, whose
// query (the route's reason) the log would drop.
void log_followups(const NavigationDecision& decision) {
  if (std::string_view route = decision.launcher_route; !route.empty()) {
    if (route.starts_with(kLauncherOrigin)) route.remove_prefix(kLauncherOrigin.size());
    runtime::log("guard", "launcher route " + std::string(route));
  }
  if (!decision.open_in_browser.empty())
    runtime::log("guard", "handed to the system: " + runtime::redact_address(decision.open_in_browser));
}

}  // namespace

bool is_trusted_origin(std::string_view origin, std::span<const std::string> official_origins) {
  // An opaque origin ("null") is nobody's, whatever a stray entry of the list says.
  if (origin.empty() || origin == "null") return false;
  if (origin == kLauncherOrigin) return true;
  for (const std::string& official : official_origins)
    if (origin == official) return true;
  return false;
}

NavigationDecision decide_navigation(std::string_view url, const NavigationContext& context) {
  const UrlParts parts = split_serialized_url(url);

  if (parts.scheme == "moonharbor") return cancel();

  // The query tests of the reserved paths are on the raw text.
  if (is_reserved_path(parts.path) && is_trusted_origin(origin_of(url), context.official_origins)) {
    if (context.server_redirect) return cancel();
    if (!is_trusted_origin(origin_of(context.shown_document), context.official_origins)) return window_only(cancel());
    return window_only(reserved_path_action(parts));
  }

  // The launcher's own paths are never a gateway's download page, whichever scheme it has.
  if ((parts.scheme == "http" || parts.scheme == "https") && is_download_page(parts.path) &&
      origin_of(url) != kLauncherOrigin)
    return window_only(cancel_and_open(std::string(url)));

  // Mail and phone addresses go to their system handlers, as the opener facility's scope allows.
  if (parts.scheme == "mailto" || parts.scheme == "tel")
    return window_only(has_control_or_blank(url) ? cancel() : cancel_and_open(std::string(url)));
  if (!is_web_view_scheme(parts.scheme)) return window_only(cancel());

  return {};
}

void carry_out_navigation_followups(platform::Shell& shell, platform::UrlOpener& opener,
                                    const NavigationDecision& decision, const runtime::RunLater& schedule) {
  log_followups(decision);
  // Called from the web view's policy callback: a thread that cannot be started is dropped like
  // any other failed follow-up, never thrown back through the callback.
  try {
    if (!decision.launcher_route.empty())
      schedule(kLauncherRouteDelay, [&shell, route = decision.launcher_route] { shell.navigate_main_window(route); });
  } catch (...) {
  }
  try {
    if (!decision.open_in_browser.empty())
      schedule(std::chrono::milliseconds{0}, [&opener, text = decision.open_in_browser] { (void)opener.open(text); });
  } catch (...) {
  }
}

void carry_out_navigation_followups(platform::Shell& shell, platform::UrlOpener& opener,
                                    const NavigationDecision& decision) {
  carry_out_navigation_followups(shell, opener, decision, runtime::run_detached_after);
}

}  // namespace mh::nav
