#include "lib/nav/guard.h"

#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"
#include "lib/runtime/delayed.h"
#include "lib/runtime/log.h"
#include "lib/seams/shell.h"
#include "lib/seams/url_opener.h"
#include "lib/text/ascii.h"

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

// The server may read its path more loosely than the address is written (percent escapes decoded,
// letters of either case, slashes doubled or trailing), so every such spelling counts.
bool is_ticket_consume(std::string_view path) {
  std::string loose;
  for (char c : form_decode(path))
    if (c != '/' || !loose.ends_with('/')) loose.push_back(c);
  if (loose.size() > 1 && loose.ends_with('/')) loose.pop_back();
  return text::equal_ignoring_ascii_case(loose, "/auth/ticket/consume");
}

bool shows_launcher(const NavigationContext& context) { return origin_of(context.shown_document) == kLauncherOrigin; }

bool is_official_origin(std::string_view origin, std::span<const std::string> official_origins) {
  return origin != kLauncherOrigin && is_trusted_origin(origin, official_origins);
}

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

  const bool launcher_asks = context.shell_load || shows_launcher(context);
  const std::string origin = origin_of(url);
  if (origin == kLauncherOrigin && !launcher_asks) return cancel();
  const bool official = is_official_origin(origin, context.official_origins);
  if (official && is_ticket_consume(parts.path) && !launcher_asks) return cancel();

  if (official && is_download_page(parts.path)) return window_only(cancel_and_open(std::string(url)));

  // Mail and phone addresses go to their system handlers, as the opener facility's scope allows.
  if (parts.scheme == "mailto" || parts.scheme == "tel")
    return window_only(has_control_or_blank(url) ? cancel() : cancel_and_open(std::string(url)));
  if (!is_web_view_scheme(parts.scheme)) return window_only(cancel());

  return {};
}

bool hand_off_permitted(std::string_view asker_origin, UserActivation& activation,
                        UserActivation::Clock::time_point now) {
  return asker_origin == kLauncherOrigin || activation.take(now);
}

std::expected<void, std::string> OpenerWithoutActivation::open(const std::string&) {
  return std::unexpected(std::string(kNeedsUserActivation));
}

void gate_hand_off(NavigationDecision& decision, const NavigationContext& context, UserActivation& activation,
                   UserActivation::Clock::time_point now) {
  if (decision.open_in_browser.empty() || context.shell_load) return;
  if (!hand_off_permitted(origin_of(context.shown_document), activation, now)) decision.open_in_browser.clear();
}

NavigationDecision without_frame_rules(NavigationDecision decision, const NavigationContext& context) {
  if (!decision.window_only || context.shell_load || shows_launcher(context)) return decision;
  return window_only(cancel());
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
