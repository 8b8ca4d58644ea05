#pragma once
// The navigation guard of the main window: one pure decision per navigation, and the follow-up
// actions that run on threads of their own so the decision returns at once.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "lib/app/app_context.h"

namespace mh::platform {
class Shell;
class UrlOpener;
}  // namespace mh::platform

namespace mh::nav {

struct NavigationDecision {
  bool allow = true;
  std::string launcher_route;   // full launcher address to load after the delay, or empty
  std::string open_in_browser;  // text for the system browser, or empty
};

// Launcher route texts, appended to the launcher origin and "/".
inline constexpr std::string_view kRouteLoggedOut = "index.html?logged_out=1";
inline constexpr std::string_view kRouteReconnect = "index.html?reconnect=1";
inline constexpr std::string_view kRouteAutoUpdate = "index.html?auto_update=1";
inline constexpr std::string_view kRouteForcedUpdate = "index.html?auto_update=1&force=1";

// The guard cancels the triggering navigation first; loading the launcher a moment later keeps
// the web view from seeing a new navigation inside the cancelled one's policy callback.
inline constexpr std::chrono::milliseconds kLauncherRouteDelay{25};

// `url` is the address exactly as the web view serializes it.
NavigationDecision decide_navigation(std::string_view url);

// Runs `action` on a detached thread after `delay`; injected so tests control time.
using DetachedScheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// Starts the decision's follow-ups and returns at once; nothing waits for them or reports errors.
void carry_out_navigation_followups(platform::Shell& shell, platform::UrlOpener& opener,
                                    const NavigationDecision& decision,
                                    const DetachedScheduler& schedule);

// The same on the application's seams and real detached threads.
void carry_out_navigation_followups(app::AppContext& ctx, const NavigationDecision& decision);

}  // namespace mh::nav
