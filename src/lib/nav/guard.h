#pragma once
// The navigation guard of the main window: one pure decision per navigation, and the follow-up
// actions that run on threads of their own so the decision returns at once.
#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lib/nav/user_activation.h"
#include "lib/runtime/delayed.h"
#include "lib/seams/url_opener.h"

namespace mh::platform {
class Shell;
}  // namespace mh::platform

namespace mh::nav {

struct NavigationDecision {
  bool allow = true;
  std::string launcher_route;   // full launcher address to load after the delay, or empty
  std::string open_in_browser;  // text for the system handler (browser, mail, phone), or empty
  // The decision is the window's own: a frame that navigates to such an address is left to load
  // (or fail) as it asks, and the shell acts only when the window's page itself navigates there.
  bool window_only = false;
};

// What the decision knows besides the address.
struct NavigationContext {
  // Address of the document the window shows as the navigation starts; empty before the first.
  std::string_view shown_document;
  // This build's official server origins, normalised as the manifest lists them.
  std::span<const std::string> official_origins;
  // The address came from a server's redirect rather than from the page.
  bool server_redirect = false;
  // The shell asked the window for this address itself (its first load, a launcher route, the
  // reload after a crash; in test builds also the automation that drives the window), not a page.
  bool shell_load = false;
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
//
// The reserved paths act only on the launcher origin and the official origins, and only when the
// window shows a launcher or official page: a hostile page could otherwise send the window to an
// official origin's reserved path (or its own) and make the shell open a sign-in it chose. The
// same path on any other host is an ordinary address; asked for by any other page, or reached
// through a server's redirect (whose sender the web view does not name), it does nothing.
//
// Only the shell and the launcher itself navigate to the launcher origin, and only the launcher
// goes to an official server's ticket-consume address (after its poll says ready): a launcher
// route carries flags that start an update run or forget the saved server, and a consume address
// with another's verifier signs the window in as that other user. Any other page's navigation
// there is cancelled, a frame's too. Download pages are those of the official origins; the same
// path on any other host is an ordinary address.
NavigationDecision decide_navigation(std::string_view url, const NavigationContext& context);

// Keeps the decision's hand-off to another program (`open_in_browser`) only when the launcher or
// the shell itself asked for it, or the user's click or key in the window grants it (taking that
// grant): a page hands the user to another program once per activation, never by itself.
void gate_hand_off(NavigationDecision& decision, const NavigationContext& context, UserActivation& activation,
                   UserActivation::Clock::time_point now);

// The same rule for a bridge call that hands something to another program, asked for by a
// document of `asker_origin`.
bool hand_off_permitted(std::string_view asker_origin, UserActivation& activation,
                        UserActivation::Clock::time_point now);

// What a page's hand-off call is refused with when no activation of the user's grants it.
inline constexpr std::string_view kNeedsUserActivation =
    "Opening another program needs the user's click or key in the window";

// The opener such a call gets: it opens nothing and fails with kNeedsUserActivation, after the
// call's own checks.
class OpenerWithoutActivation final : public platform::UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& uri) override;
};

// The decision where the web view cannot keep window-only actions from frames (its content rules
// could not be had): such an action still runs for the launcher and the shell's own loads (the
// launcher has no frames), and anywhere else the navigation is cancelled and nothing acts.
NavigationDecision without_frame_rules(NavigationDecision decision, const NavigationContext& context);

// The launcher origin or one of the official origins.
bool is_trusted_origin(std::string_view origin, std::span<const std::string> official_origins);

// Starts the decision's follow-ups and returns at once; nothing waits for them or reports errors.
void carry_out_navigation_followups(platform::Shell& shell, platform::UrlOpener& opener,
                                    const NavigationDecision& decision, const runtime::RunLater& schedule);

// The same on real detached threads.
void carry_out_navigation_followups(platform::Shell& shell, platform::UrlOpener& opener,
                                    const NavigationDecision& decision);

}  // namespace mh::nav
