/*
 * Checks what the navigation guard decides for an address, given the document the window shows,
 * the list of official origins and whether a server redirect or the shell itself started the load.
 * Tables of rows go through decide_navigation, and the four result fields are compared with an
 * expected value. Later tests hand the decision on to gate_hand_off, which spends a recorded
 * click, or to without_frame_rules, which strips window-only actions. The last group passes
 * decisions to carry_out_navigation_followups with fakes for shell and opener, first with a
 * recording scheduler whose actions the test runs by hand, then on real threads.
 */
#include "lib/nav/guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../support/fakes.h"
#include "../support/memory_log.h"
#include "lib/nav/launcher_origin.h"

namespace mh::nav {
namespace {

using namespace std::chrono_literals;

// Holds the four fields of a NavigationDecision that the tables compare. An empty route or open
// means that the action must not happen, so a row also fails when the guard does something extra.
struct Expect {
  bool allow;
  std::string route;
  std::string open;
  bool window_only;
};

// window_only is false here too: an allowed load must not be marked as depending on whether the
// window or a frame asked.
const Expect kAllow{true, "", "", false};
// Differs from kRefuse only in window_only. With false the cancellation also holds for frames, so
// swapping the two constants in a row changes what is tested.
const Expect kCancel{false, "", "", false};
// Cancelled in the window, left to load in a frame; nothing else happens.
const Expect kRefuse{false, "", "", true};
// An owned string, so that rows can append paths with +. It must stay above kLauncherPage, which
// is built from it, because namespace-scope objects of one file are initialised in order.
const std::string kLauncher(kLauncherOrigin);
// Takes the path without its leading slash: route("index.html?reconnect=1") expects the launcher
// origin followed by "/index.html?reconnect=1". The requested navigation itself is expected to be
// cancelled in the window.
Expect route(std::string_view text) { return {false, kLauncher + "/" + std::string(text), "", true}; }
// The text is the exact address expected after decoding and trimming, not the form it had in the
// requested address.
Expect opens(std::string text) { return {false, "", std::move(text), true}; }

const std::vector<std::string> kOfficial{"https://gw.example", "http://localhost:3000"};
// The default sender. It belongs to the first official origin, so reserved paths act unless a test
// names another shown document.
constexpr std::string_view kOfficialPage = "https://gw.example/app?view=home";

// Leaves shell_load at its default; check_context_rows is the variant that sets it. The designated
// initialisers must keep the order in which the context declares its members.
NavigationDecision decide(std::string_view url, std::string_view shown = kOfficialPage, bool redirect = false) {
  return decide_navigation(url, {.shown_document = shown, .official_origins = kOfficial, .server_redirect = redirect});
}

// The shown document is not part of a row but an argument of check_rows, so one table can be run
// against several senders.
struct Row {
  const char* why;
  std::string url;
  Expect expect;
};

// Uses EXPECT rather than ASSERT, so a failing row does not hide the ones after it. The redirect
// flag applies to the whole table.
void check_rows(std::span<const Row> rows, std::string_view shown, bool redirect = false) {
  for (const Row& row : rows) {
    // The same four EXPECT lines serve all rows, so without this trace a failure would not tell
    // which address or sender it came from.
    SCOPED_TRACE(std::string(row.why) + ": " + row.url + " (shown: " + std::string(shown) + ")");
    const NavigationDecision d = decide(row.url, shown, redirect);
    EXPECT_EQ(d.allow, row.expect.allow);
    EXPECT_EQ(d.launcher_route, row.expect.route);
    EXPECT_EQ(d.open_in_browser, row.expect.open);
    EXPECT_EQ(d.window_only, row.expect.window_only);
  }
}

// Wrong here means a page of the remote application, a download link or a crafted address
// would do something other than the documented guard action in the window.
TEST(DecideNavigation, FollowsTheOrderedRulesForEveryKindOfAddress) {
  // The reserved paths are compared exactly as written: a trailing slash, other case or %5F makes
  // an ordinary address. The launcher and update flags are plain substrings of the raw query, so
  // was_logged_out=10 counts and logged_out%3D1 does not. The open path instead splits its query
  // at & and at the first =, then decodes names and values, so u%72l is url. There each of the
  // bytes %FF and %C3 turns into one U+FFFD, written EF BF BD in the expectation.
  const Row rows[] = {
      // Back to the launcher.
      {"signed out on a gateway", "https://gw.example/__kiln_launcher?logged_out=1", route("index.html?logged_out=1")},
      {"no query", "http://localhost:3000/__kiln_launcher", route("index.html?reconnect=1")},
      {"empty query", "http://localhost:3000/__kiln_launcher?", route("index.html?reconnect=1")},
      {"flag among others", "https://gw.example/__kiln_launcher?from=app&logged_out=1&x=2",
       route("index.html?logged_out=1")},
      {"plain substring test", "https://gw.example/__kiln_launcher?was_logged_out=10",
       route("index.html?logged_out=1")},
      {"query is not decoded", "https://gw.example/__kiln_launcher?logged_out%3D1", route("index.html?reconnect=1")},
      {"fragment does not count", "https://gw.example/__kiln_launcher#logged_out=1", route("index.html?reconnect=1")},
      {"fragment after a query does not count", "https://gw.example/__kiln_launcher?a=1#logged_out=1",
       route("index.html?reconnect=1")},
      {"trailing slash is another path", "https://gw.example/__kiln_launcher/", kAllow},
      {"path is case-sensitive", "https://gw.example/__KILN_LAUNCHER?logged_out=1", kAllow},
      {"encoded path stays encoded", "https://gw.example/__kiln%5Flauncher", kAllow},
      {"deeper path", "https://gw.example/app/__kiln_launcher", kAllow},
      {"launcher origin itself", kLauncher + "/__kiln_launcher?logged_out=1", route("index.html?logged_out=1")},

      // In-app update.
      {"update", "https://gw.example/__app_auto_update", route("index.html?auto_update=1")},
      {"forced update", "https://gw.example/__app_auto_update?force=1", route("index.html?auto_update=1&force=1")},
      {"force=10 contains force=1", "https://gw.example/__app_auto_update?force=10",
       route("index.html?auto_update=1&force=1")},
      {"noforce=1 contains force=1", "https://gw.example/__app_auto_update?noforce=1",
       route("index.html?auto_update=1&force=1")},
      {"force=0", "https://gw.example/__app_auto_update?force=0", route("index.html?auto_update=1")},
      {"encoded force is not decoded", "https://gw.example/__app_auto_update?force%3D1",
       route("index.html?auto_update=1")},
      {"force in the fragment", "https://gw.example/__app_auto_update#force=1", route("index.html?auto_update=1")},
      {"update path with trailing slash", "https://gw.example/__app_auto_update/?force=1", kAllow},
      {"update on the launcher origin", kLauncher + "/__app_auto_update?force=1",
       route("index.html?auto_update=1&force=1")},

      // Open in the system browser.
      {"percent-encoded https address",
       "https://gw.example/__app_open_external?url=https%3A%2F%2Fexample.com%2Fpage%3Fa%3D1",
       opens("https://example.com/page?a=1")},
      {"plain http address", "https://gw.example/__app_open_external?url=http://example.com/",
       opens("http://example.com/")},
      {"encoded blank before the address", "https://gw.example/__app_open_external?url=%20https://example.com/",
       opens("https://example.com/")},
      {"plus blanks around the address", "https://gw.example/__app_open_external?url=++https://example.com/+",
       opens("https://example.com/")},
      {"em space and line break trimmed",
       "https://gw.example/__app_open_external?url=%E2%80%83https://example.com/%0D%0A", opens("https://example.com/")},
      {"encoded plus stays a plus", "https://gw.example/__app_open_external?url=https://example.com/a%2Bb",
       opens("https://example.com/a+b")},
      {"ftp value", "https://gw.example/__app_open_external?url=ftp://example.com/", kRefuse},
      {"script value", "https://gw.example/__app_open_external?url=javascript:alert(1)", kRefuse},
      {"scheme in capitals", "https://gw.example/__app_open_external?url=HTTPS://example.com/", kRefuse},
      {"no url item", "https://gw.example/__app_open_external?href=https://example.com/", kRefuse},
      {"no query", "https://gw.example/__app_open_external", kRefuse},
      {"name is case-sensitive", "https://gw.example/__app_open_external?URL=https://example.com/", kRefuse},
      {"two url items, first counts",
       "https://gw.example/__app_open_external?url=https://first.example/&url=https://second.example/",
       opens("https://first.example/")},
      {"first url item has no '=' and an empty value",
       "https://gw.example/__app_open_external?url&url=https://second.example/", kRefuse},
      {"empty items skipped", "https://gw.example/__app_open_external?&&url=https://example.com/",
       opens("https://example.com/")},
      {"encoded name decoded", "https://gw.example/__app_open_external?u%72l=https://example.com/",
       opens("https://example.com/")},
      {"value split at the first '=' only", "https://gw.example/__app_open_external?url=https://example.com/?a=b=c",
       opens("https://example.com/?a=b=c")},
      {"invalid UTF-8 in the value", "https://gw.example/__app_open_external?url=https://example.com/%FF%C3",
       opens("https://example.com/\xEF\xBF\xBD\xEF\xBF\xBD")},
      {"invalid UTF-8 in a name",
       "https://gw.example/__app_open_external?%FFurl=https://a.example/&url=https://b.example/",
       opens("https://b.example/")},
      {"fragment is not part of the value", "https://gw.example/__app_open_external?url=https://example.com/#top",
       opens("https://example.com/")},
      {"open path with trailing slash", "https://gw.example/__app_open_external/?url=https://example.com/", kAllow},
      {"open on the launcher origin", kLauncher + "/__app_open_external?url=https://example.com/",
       opens("https://example.com/")},

      // Download pages.
      {"downloads page", "https://gw.example/downloads", opens("https://gw.example/downloads")},
      {"downloads folder", "https://gw.example/downloads/", opens("https://gw.example/downloads/")},
      {"file below downloads keeps query and fragment",
       "https://gw.example/downloads/client-1.1.3.msi?channel=beta#notes",
       opens("https://gw.example/downloads/client-1.1.3.msi?channel=beta#notes")},
      {"downloads over http", "http://localhost:3000/downloads", opens("http://localhost:3000/downloads")},
      {"downloads on another host is an ordinary address", "https://other.example/downloads/x.zip", kAllow},
      {"downloads on an official host over another port", "https://gw.example:8443/downloads", kAllow},
      {"downloadsx", "https://gw.example/downloadsx", kAllow},
      {"Downloads in capitals", "https://gw.example/Downloads", kAllow},
      {"encoded slash", "https://gw.example/downloads%2Fclient.msi", kAllow},
      {"downloads deeper down", "https://gw.example/app/downloads/", kAllow},
      {"downloads on the launcher origin, asked for by the page", kLauncher + "/downloads/", kCancel},

      // The product's link scheme: cancelled wherever it is asked for, frames included.
      {"product scheme with host", "moonharbor://open?server=https://gw.example", kCancel},
      {"product scheme opaque", "moonharbor:join/abc", kCancel},
      {"product scheme bare", "moonharbor:", kCancel},
      {"product scheme before reserved path", "moonharbor:///__kiln_launcher?logged_out=1", kCancel},
      {"product scheme before downloads", "moonharbor://gw.example/downloads/x", kCancel},
      {"product scheme in capitals", "MoonHarbor://open", kCancel},

      // Mail, phone and schemes the web view cannot show never leave the window on an error page.
      {"mail address", "mailto:someone@example.com", opens("mailto:someone@example.com")},
      {"mail address with a subject", "mailto:a@example.com?subject=Hi%20there",
       opens("mailto:a@example.com?subject=Hi%20there")},
      {"phone number", "tel:+84123456789", opens("tel:+84123456789")},
      {"mail address with a blank inside", "mailto:a b@example.com", kRefuse},
      {"unknown scheme", "foo:bar", kRefuse},
      {"longer product-like scheme", "moonharbor-beta://open", kRefuse},
      {"ftp", "ftp://gw.example/downloads/", kRefuse},
      {"app store scheme", "itms-apps://example/app", kRefuse},

      // Everything else loads.
      {"about:blank", "about:blank", kAllow},
      {"data address", "data:text/html,%3Cp%3Ehi%3C/p%3E", kAllow},
      {"blob address", "blob:https://gw.example/6f1c2b3a-1111-4222-8333-944455556666", kAllow},
      {"blob whose inner path looks reserved", "blob:https://gw.example/__kiln_launcher", kAllow},
      {"official server", "https://gw.example/?app_client=1", kAllow},
      {"other site", "https://other.example/anything?x=1", kAllow},
      {"launcher route asked for by the page", kLauncher + "/index.html?logged_out=1", kCancel},
      {"local file", "file:///home/user/page.html", kAllow},
  };
  // The official sender matters to the result: the launcher's index.html is cancelled here, while
  // a later table allows a load of the same page when the launcher itself is shown.
  check_rows(rows, kOfficialPage);
}

// Wrong here means a hostile page or frame could make the client open a sign-in it chose, or
// send the user back to the launcher, by navigating to a reserved path.
TEST(DecideNavigation, ReservedPathsActOnlyBetweenTrustedOriginsAndOnlyWhenAPageAsks) {
  // An origin matches on scheme, host and port together, and a user name in the address also
  // prevents a match. A reserved path on such a host belongs to that host and simply loads.
  const Row other_hosts[] = {
      {"other site's own sign-out path", "https://evil.example/__kiln_launcher?logged_out=1", kAllow},
      {"other site's own open path", "https://evil.example/__app_open_external?url=https://gw.example/auth/login",
       kAllow},
      {"private-network host", "http://192.168.1.5:8080/__kiln_launcher", kAllow},
      {"official host on another port", "https://gw.example:8443/__app_auto_update?force=1", kAllow},
      {"official host over another scheme", "http://gw.example/__kiln_launcher", kAllow},
      {"official host with a user name", "https://user@gw.example/__kiln_launcher", kAllow},
      {"a file path", "file:///__kiln_launcher", kAllow},
  };
  // The result must not depend on the sender, so the table runs for an official page, a foreign
  // page and no page at all. The explicit string_view conversions give the braced list a single
  // element type.
  for (std::string_view shown : {kOfficialPage, std::string_view("https://evil.example/"), std::string_view("")})
    check_rows(other_hosts, shown);

  // With a trusted sender these addresses would lead to a route or a browser open. From the
  // senders below they must be cancelled in the window with both action fields empty.
  const Row trusted_targets[] = {
      {"official sign-out", "https://gw.example/__kiln_launcher?logged_out=1", kRefuse},
      {"second official origin", "http://localhost:3000/__app_auto_update?force=1", kRefuse},
      {"launcher origin", kLauncher + "/__kiln_launcher", kRefuse},
      {"official open path", "https://gw.example/__app_open_external?url=https%3A%2F%2Fgw.example%2Fauth%2Flogin",
       kRefuse},
  };
  // Each sender falls short in its own way: port 3001 instead of 3000, a host that merely begins
  // with the official one, a blob address whose inner origin is official, a user name before the
  // host, or no address at all.
  for (std::string_view shown :
       {"https://evil.example/phish", "http://localhost:3001/", "https://gw.example.evil.example/", "about:blank",
        "data:text/html,x", "blob:https://gw.example/1-2-3", "https://user@gw.example/", "file:///tmp/a.html", ""}) {
    check_rows(trusted_targets, shown);
  }

  // Sender and target need not share an origin, it is enough that both are trusted: a page on
  // localhost:3000 may ask for the sign-out path of gw.example.
  const Row from_trusted_pages[] = {
      {"sign-out from the other official origin", "https://gw.example/__kiln_launcher?logged_out=1",
       route("index.html?logged_out=1")},
      {"open from the other official origin", "http://localhost:3000/__app_open_external?url=https://x.example/",
       opens("https://x.example/")},
  };
  // The second sender is the launcher, which is not in the official list and still counts as
  // trusted. The list holds std::string because one element is concatenated at run time.
  for (const std::string& shown : {std::string("http://localhost:3000/app"), kLauncher + "/index.html?reconnect=1"})
    check_rows(from_trusted_pages, shown);

  // A redirect's sender is a server the web view does not name, so it never acts.
  const Row redirected[] = {
      {"redirect to the sign-out path", "https://gw.example/__kiln_launcher?logged_out=1", kCancel},
      {"redirect to the open path", "https://gw.example/__app_open_external?url=https://x.example/", kCancel},
      {"redirect to another host's reserved path", "https://evil.example/__kiln_launcher", kAllow},
      {"redirect to a download page still opens it", "https://gw.example/downloads/a.zip",
       opens("https://gw.example/downloads/a.zip")},
  };
  // The shown page is official, so the redirect flag alone is what stops the reserved paths. They
  // expect kCancel and not kRefuse, which makes the cancellation hold in frames as well.
  check_rows(redirected, kOfficialPage, true);
}

// Wrong here means the address a reserved path hands to the browser differs from the one checked:
// the system opener would cut it at a NUL or read what follows a line break or blank separately.
TEST(DecideNavigation, OpenPathRefusesAddressesWithControlCharactersOrBlanksInside) {
  // The check applies to the decoded and trimmed value. A line break at the end was trimmed in the
  // first table, but one in the middle refuses the address. U+0085 and U+00A0 take two bytes in
  // UTF-8, so they have to be recognised as characters, not as single bytes. Decoding happens
  // once: %2500 becomes the text %00, which is passed on as it is.
  const Row rows[] = {
      {"NUL", "https://gw.example/__app_open_external?url=https://ok.example/%00https://evil.example/", kRefuse},
      {"CR LF", "https://gw.example/__app_open_external?url=https://ok.example/%0D%0A--new-window", kRefuse},
      {"tab", "https://gw.example/__app_open_external?url=https://ok.example/%09x", kRefuse},
      {"escape", "https://gw.example/__app_open_external?url=https://ok.example/%1Bx", kRefuse},
      {"DEL", "https://gw.example/__app_open_external?url=https://ok.example/%7Fx", kRefuse},
      {"C1 control", "https://gw.example/__app_open_external?url=https://ok.example/%C2%85x", kRefuse},
      {"plus inside becomes a blank", "https://gw.example/__app_open_external?url=https://example.com/a+b", kRefuse},
      {"encoded blank inside", "https://gw.example/__app_open_external?url=https://example.com/a%20b", kRefuse},
      {"no-break space inside", "https://gw.example/__app_open_external?url=https://example.com/a%C2%A0b", kRefuse},
      {"encoded percent stays text", "https://gw.example/__app_open_external?url=https://example.com/a%2500b",
       opens("https://example.com/a%00b")},
  };
  check_rows(rows, kOfficialPage);
}

// Carries its own sender and shell_load, because in these tables the answer turns on who asks for
// the load as much as on the address.
struct ContextRow {
  const char* why;
  std::string url;
  std::string_view shown;
  // True for a load the shell starts itself. It lifts the cancellation whatever page is shown, as
  // in the row that reloads the launcher after a crash while a foreign page is up.
  bool shell_load;
  Expect expect;
};

// The counterpart of check_rows for tables whose sender changes from row to row. server_redirect
// stays at its default.
void check_context_rows(std::span<const ContextRow> rows) {
  for (const ContextRow& row : rows) {
    SCOPED_TRACE(std::string(row.why) + ": " + row.url + " (shown: " + std::string(row.shown) + ")");
    const NavigationDecision d = decide_navigation(
        row.url, {.shown_document = row.shown, .official_origins = kOfficial, .shell_load = row.shell_load});
    EXPECT_EQ(d.allow, row.expect.allow);
    EXPECT_EQ(d.launcher_route, row.expect.route);
    EXPECT_EQ(d.open_in_browser, row.expect.open);
    EXPECT_EQ(d.window_only, row.expect.window_only);
  }
}

// Serves both as a sender, the launcher being shown, and as a target that other pages must not
// reach.
const std::string kLauncherPage = kLauncher + "/index.html";
// Its origin is neither official nor the launcher's, so it has no right to reserved paths or to
// the launcher.
constexpr std::string_view kForeignPage = "https://evil.example/look-alike";

// Wrong here means a page that is not the launcher sends the window to a launcher route (which
// starts an update run or forgets the saved server), or the shell's own loads stop working.
TEST(DecideNavigation, OnlyTheShellAndTheLauncherReachTheLauncherOrigin) {
  // The rule covers the whole origin, so app.js and the bare origin are cancelled like index.html,
  // in frames too. An empty shown document earns nothing by itself: the same first load is
  // cancelled with shell_load false and allowed with true. Reserved paths are judged before this
  // rule, which is why an official page still gets a route from __kiln_launcher on the launcher
  // origin although it may not load index.html there.
  const ContextRow rows[] = {
      {"foreign page starts an update", kLauncher + "/index.html?auto_update=1", kForeignPage, false, kCancel},
      {"foreign page forces it", kLauncher + "/index.html?auto_update=1&force=1", kForeignPage, false, kCancel},
      {"foreign page forgets the server", kLauncher + "/index.html?logged_out=1", kForeignPage, false, kCancel},
      {"official page loads a route itself", kLauncher + "/index.html?reconnect=1", kOfficialPage, false, kCancel},
      {"any file of the origin", kLauncher + "/app.js", kForeignPage, false, kCancel},
      {"the bare origin", kLauncher, kForeignPage, false, kCancel},
      {"page with no origin", kLauncher + "/index.html", "about:blank", false, kCancel},
      {"before the first page, a page's load", kLauncher + "/index.html", "", false, kCancel},
      {"the launcher reloads itself with flags", kLauncher + "/index.html?settings=1", kLauncherPage, false, kAllow},
      {"the shell's first load", kLauncher + "/index.html", "", true, kAllow},
      {"the shell's deferred route", kLauncher + "/index.html?logged_out=1", kOfficialPage, true, kAllow},
      {"the shell's reload after a crash", kLauncher + "/index.html?reconnect=1", kForeignPage, true, kAllow},
      {"the reserved paths still turn into routes there", kLauncher + "/__kiln_launcher", kOfficialPage, false,
       route("index.html?reconnect=1")},
      {"another host named localhost", "http://localhost/index.html?auto_update=1", kForeignPage, false, kAllow},
  };
  check_context_rows(rows);
}

// Wrong here means a page other than the launcher signs the window in with a verifier it chose
// (the user then works in the attacker's account), or the launcher's own sign-in stops working.
TEST(DecideNavigation, OnlyTheLauncherGoesToTheOfficialTicketConsume) {
  // This path is matched loosely, unlike the exact reserved paths: capitals, a trailing slash,
  // doubled slashes and escapes such as %63 for c all count as the same path, since a server might
  // treat them alike. A longer name such as consumed stays an ordinary address. Being official is
  // not enough for the sender; the launcher or a shell load is required.
  const ContextRow rows[] = {
      {"launcher after its poll", "https://gw.example/auth/ticket/consume?verifier=v&app_ver=1.2.0", kLauncherPage,
       false, kAllow},
      {"foreign page with its verifier", "https://gw.example/auth/ticket/consume?verifier=attacker", kForeignPage,
       false, kCancel},
      {"second official origin", "http://localhost:3000/auth/ticket/consume?verifier=a", kForeignPage, false, kCancel},
      {"official page", "https://gw.example/auth/ticket/consume?verifier=a", kOfficialPage, false, kCancel},
      {"trailing slash", "https://gw.example/auth/ticket/consume/?verifier=a", kForeignPage, false, kCancel},
      {"capitals", "https://gw.example/Auth/Ticket/CONSUME?verifier=a", kForeignPage, false, kCancel},
      {"percent escapes", "https://gw.example/auth/ticket/%63onsume?verifier=a", kForeignPage, false, kCancel},
      {"doubled slashes", "https://gw.example//auth//ticket/consume?verifier=a", kForeignPage, false, kCancel},
      {"the shell's own load", "https://gw.example/auth/ticket/consume?verifier=a", kForeignPage, true, kAllow},
      {"a foreign host's consume is its own", "https://evil.example/auth/ticket/consume?verifier=a", kForeignPage,
       false, kAllow},
      {"another path below it", "https://gw.example/auth/ticket/consumed?verifier=a", kForeignPage, false, kAllow},
      {"the poll is no navigation to stop", "https://gw.example/auth/ticket/poll", kForeignPage, false, kAllow},
  };
  check_context_rows(rows);
}

// Wrong here means a page hands the user to the browser, the mail or the phone handler without a
// click or key of the user's, many times for one click, or the launcher's and the shell's own
// hand-offs wait for a click they never get.
TEST(GateHandOff, APageHandsOffOncePerActivationTheLauncherAndTheShellAtOnce) {
  using Clock = UserActivation::Clock;
  // A fixed time, one hour after the clock's epoch. The gate is given its current time as an
  // argument, so the test never waits and does not depend on the real clock.
  const Clock::time_point click{std::chrono::hours(1)};
  // asks is how often the same page requests a hand-off against one activation, handed_off how
  // many of those requests must get through.
  struct GateRow {
    const char* why;
    std::string_view shown;
    bool shell_load;
    bool clicked;
    int asks;
    int handed_off;
  };
  // One click pays for one hand-off, so 50 requests after it still give 1. An official page gets
  // no exemption; the launcher and shell loads do, and their count equals the number of requests.
  const GateRow rows[] = {
      {"foreign page without a click", kForeignPage, false, false, 1, 0},
      {"foreign page after a click", kForeignPage, false, true, 1, 1},
      {"a flood after one click", kForeignPage, false, true, 50, 1},
      {"official page without a click", kOfficialPage, false, false, 1, 0},
      {"official page after a click", kOfficialPage, false, true, 3, 1},
      {"page without an origin", "about:blank", false, true, 2, 1},
      {"the launcher needs no click", kLauncherPage, false, false, 3, 3},
      {"the shell's own load needs no click", kForeignPage, true, false, 2, 2},
  };
  for (const GateRow& row : rows) {
    SCOPED_TRACE(row.why);
    // Created anew for each row, otherwise a click left unspent by one row would let the next one
    // through.
    UserActivation activation;
    if (row.clicked) activation.note_input(click);
    const NavigationContext context{
        .shown_document = row.shown, .official_origins = kOfficial, .shell_load = row.shell_load};
    int handed_off = 0;
    // All requests carry the same time, 10 ms after the click, so a later refusal comes from the
    // grant being spent and not from its age.
    for (int i = 0; i < row.asks; ++i) {
      // A fresh decision is needed for each request, because the gate changes it in place and
      // empties open_in_browser when it refuses.
      NavigationDecision d = decide_navigation("mailto:a@example.com", context);
      gate_hand_off(d, context, activation, click + 10ms);
      EXPECT_FALSE(d.allow) << "the window must stay on its page";
      if (!d.open_in_browser.empty()) ++handed_off;
    }
    EXPECT_EQ(handed_off, row.handed_off);
  }

  // Routes and plain navigations take no grant, so the click stays for the hand-off it was for.
  UserActivation activation;
  // This one activation is shared by the steps that follow, so their order matters: the click
  // noted here has to survive the loop and be spent by the download.
  activation.note_input(click);
  const NavigationContext official{.shown_document = kOfficialPage, .official_origins = kOfficial};
  for (const char* url : {"https://gw.example/app", "https://gw.example/__kiln_launcher"}) {
    // Covers a plain load and a launcher route. Neither has an address for the browser, so the
    // gate has nothing to charge for.
    NavigationDecision d = decide_navigation(url, official);
    gate_hand_off(d, official, activation, click);
  }
  NavigationDecision download = decide_navigation("https://gw.example/downloads/a.zip", official);
  // If the loop above had used up the click, the gate would empty the address and the next check
  // would fail.
  gate_hand_off(download, official, activation, click + 10ms);
  EXPECT_EQ(download.open_in_browser, "https://gw.example/downloads/a.zip");

  // Bridge calls: the launcher's go at once, any other document's take the grant.
  activation.note_input(click);
  // These calls depend on their order. The launcher passes without touching the grant, so the
  // official origin can still spend it in the second call; the third finds nothing left, and the
  // launcher passes again without one.
  EXPECT_TRUE(hand_off_permitted(kLauncherOrigin, activation, click));
  EXPECT_TRUE(hand_off_permitted("https://gw.example", activation, click));
  EXPECT_FALSE(hand_off_permitted("https://gw.example", activation, click));
  EXPECT_TRUE(hand_off_permitted(kLauncherOrigin, activation, click));
}

// Wrong here means that without content rules a frame in an official page makes the shell act
// (open the attacker's address, sign out, update), or the launcher loses its own actions.
TEST(WithoutFrameRules, WindowOnlyActionsFailClosedOutsideTheLauncher) {
  // From an official page each of these gives a window_only decision in the first tables. foo:bar
  // is the case with no action to strip, just a cancellation that would otherwise leave frames
  // alone.
  const char* window_only_urls[] = {"https://gw.example/__app_open_external?url=https://evil.example/",
                                    "https://gw.example/__kiln_launcher?logged_out=1",
                                    "https://gw.example/__app_auto_update?force=1",
                                    "https://gw.example/downloads/a",
                                    "mailto:a@example.com",
                                    "foo:bar"};
  for (const char* url : window_only_urls) {
    // The official page is included on purpose: its trusted origin must not keep the action, since
    // the request may have come from a frame inside it.
    for (std::string_view shown : {kOfficialPage, kForeignPage, std::string_view("about:blank")}) {
      SCOPED_TRACE(std::string(url) + " shown " + std::string(shown));
      const NavigationContext context{.shown_document = shown, .official_origins = kOfficial};
      // Works on the finished decision and needs the same context it was made with, because the
      // shown document decides whether the action survives.
      const NavigationDecision d = without_frame_rules(decide_navigation(url, context), context);
      EXPECT_FALSE(d.allow);
      EXPECT_EQ(d.launcher_route, "");
      EXPECT_EQ(d.open_in_browser, "");
    }
    SCOPED_TRACE(std::string(url) + " from the launcher");
    // Compares before and after instead of fixed strings, so this part checks that nothing was
    // taken away and leaves the actual routes to the earlier tables.
    const NavigationContext launcher{.shown_document = kLauncherPage, .official_origins = kOfficial};
    const NavigationDecision before = decide_navigation(url, launcher);
    const NavigationDecision after = without_frame_rules(before, launcher);
    EXPECT_EQ(after.launcher_route, before.launcher_route);
    EXPECT_EQ(after.open_in_browser, before.open_in_browser);
  }
  // Decisions that do not depend on the frame stay as they are.
  const NavigationContext official{.shown_document = kOfficialPage, .official_origins = kOfficial};
  // One allowed load and two cancellations that already hold in frames. Their window_only is
  // false, so there is nothing to tighten.
  for (const std::string& url : {std::string("https://gw.example/app"), std::string("moonharbor://x"), kLauncherPage}) {
    SCOPED_TRACE(url);
    const NavigationDecision before = decide_navigation(url, official);
    const NavigationDecision after = without_frame_rules(before, official);
    EXPECT_EQ(after.allow, before.allow);
    EXPECT_EQ(after.window_only, before.window_only);
  }
}

using mh::test::FakeOpener;
using mh::test::FakeShell;

// A request the guard made to the scheduler, kept so that a test can check the delay first and run
// the action later.
struct Scheduled {
  std::chrono::milliseconds delay;
  std::function<void()> action;
};

// GoogleTest builds a new fixture for each test, so the fakes and the recorded list start out
// empty. Nothing scheduled runs until a test calls the action itself, which separates what happens
// at once from what is deferred.
class NavigationFollowups : public ::testing::Test {
 protected:
  // The returned function captures this and must not be used after the fixture is gone. It appends
  // in call order and never runs the action.
  mh::runtime::RunLater recorder() {
    return [this](std::chrono::milliseconds delay, std::function<void()> action) {
      scheduled.push_back({delay, std::move(action)});
    };
  }
  FakeShell shell;
  FakeOpener opener;
  std::vector<Scheduled> scheduled;
};

// Wrong here means the launcher would load inside the cancelled navigation or not at all.
TEST_F(NavigationFollowups, LauncherRouteIsLoadedOnlyWhenTheDelayHasPassed) {
  carry_out_navigation_followups(shell, opener, decide("https://gw.example/__kiln_launcher?logged_out=1"), recorder());
  // ASSERT instead of EXPECT, because the lines below index element 0 and must not run on an empty
  // list.
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].delay, 25ms);
  EXPECT_TRUE(shell.navigations.empty()) << "navigated before the delay";
  // Stands in for the delay running out. The action runs here on the test's own thread, so its
  // effect can be checked straight afterwards.
  scheduled[0].action();
  EXPECT_EQ(shell.navigations, std::vector<std::string>{kLauncher + "/index.html?logged_out=1"});
  EXPECT_TRUE(opener.opened.empty());
}

// Wrong here means an address the remote application hands over never reaches the browser, or is
// opened on the main thread while the web view waits.
TEST_F(NavigationFollowups, BrowserOpenRunsOnItsOwnThreadAndSwallowsFailure) {
  // Makes the fake opener fail. It still records the address in opened, which lets the test prove
  // that the open was attempted.
  opener.failure = "no handler";
  carry_out_navigation_followups(shell, opener, decide("https://gw.example/downloads/a.msi"), recorder());
  ASSERT_EQ(scheduled.size(), 1u);
  // No waiting is needed, unlike the 25 ms of a launcher route, yet the open still goes through
  // the scheduler so that the call returns before it happens.
  EXPECT_EQ(scheduled[0].delay, 0ms);
  EXPECT_TRUE(opener.opened.empty()) << "opened inside the decision";
  // The failure has to be absorbed inside the action, since an exception that escapes a thread's
  // function ends the process.
  EXPECT_NO_THROW(scheduled[0].action());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://gw.example/downloads/a.msi"});
  EXPECT_TRUE(shell.navigations.empty());
}

// Wrong here means an ordinary page load or a blocked link would trigger a window or browser action.
TEST_F(NavigationFollowups, AllowedAndPlainCancelledNavigationsStartNothing) {
  // One address for each way of doing nothing: an allowed load, a cancellation that includes
  // frames, and a reserved path whose ftp value is refused, leaving route and browser address
  // empty.
  for (const char* url :
       {"https://gw.example/", "moonharbor://open", "https://gw.example/__app_open_external?url=ftp://x/"}) {
    SCOPED_TRACE(url);
    carry_out_navigation_followups(shell, opener, decide(url), recorder());
  }
  // One check after the loop is enough, because the recorder keeps appending to the same list for
  // all three addresses.
  EXPECT_TRUE(scheduled.empty());
}

// Wrong here means a thread that cannot be started would throw through the web view's callback.
TEST_F(NavigationFollowups, SchedulerFailureIsDroppedQuietly) {
  // Throws while scheduling, with the error code std::thread uses when the system cannot start
  // another thread.
  const mh::runtime::RunLater failing = [](std::chrono::milliseconds, std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_NO_THROW(carry_out_navigation_followups(shell, opener, decide("https://gw.example/__kiln_launcher"), failing));
  // Repeated with a download because the route and the browser open are scheduled separately, with
  // different delays, and both must absorb the error.
  EXPECT_NO_THROW(carry_out_navigation_followups(shell, opener, decide("https://gw.example/downloads"), failing));
  // Dropped means dropped: the action must not be run on the calling thread as a substitute.
  EXPECT_TRUE(shell.navigations.empty());
  EXPECT_TRUE(opener.opened.empty());
}

// Wrong here means support could not see what the guard did, or the log would hold what a
// hand-off carried in its query (a sign-in's challenge and match code) or a mail address.
TEST_F(NavigationFollowups, LogsItsActionsWithoutQueriesOrPersonalAddresses) {
  // Declared outside the block so that the text can still be read after the log object has been
  // destroyed.
  mh::test::MemoryLogFiles files;
  {
    mh::test::ProcessLogFor log(files, "/log");
    // The recorder never runs the actions, so the expected lines must be written when a follow-up
    // is arranged, not when it is carried out. Four addresses give three lines, as an ordinary
    // load logs nothing.
    for (const char* url : {"https://gw.example/__kiln_launcher?logged_out=1",
                            "https://gw.example/__app_open_external?url=https%3A%2F%2Fgw.example%2Fauth%2Flogin%3F"
                            "challenge%3DCH4LL%26code%3DM4TCH%23frag",
                            "mailto:an@example.org?subject=x", "https://gw.example/"})
      carry_out_navigation_followups(shell, opener, decide(url), recorder());
  }
  // The launcher route keeps its query, which holds just the guard's own flags. The handed-over
  // address decodes to one with ?challenge=CH4LL&code=M4TCH#frag and is cut before the question
  // mark; a mail address shrinks to its scheme.
  EXPECT_EQ(mh::test::lines_after_stamps(files.text(std::filesystem::path("/log") / "moonharbor.log")),
            (std::vector<std::string>{"guard: launcher route /index.html?logged_out=1",
                                      "guard: handed to the system: https://gw.example/auth/login",
                                      "guard: handed to the system: mailto:"}));
}

// Wrong here means the follow-ups would not reach the application's shell and opener, or would
// run on the main thread.
TEST(NavigationFollowupsOnThreads, ActionsReachTheApplicationSeamsFromOtherThreads) {
  // Leaked on purpose when a wait times out: a late detached thread must still find it alive.
  struct Seams {
    FakeShell shell;
    FakeOpener opener;
  };
  // Held by a raw pointer because a failed ASSERT returns from the test at once. That skips the
  // delete at the end and leaves the fakes alive for a thread still on its way.
  auto* fake = new Seams;
  const auto caller = std::this_thread::get_id();

  // Without a scheduler argument the default one is used, so this test covers the real threads
  // that the recorder replaced in the fixture tests.
  carry_out_navigation_followups(fake->shell, fake->opener, decide("https://gw.example/__app_auto_update?force=1"));
  carry_out_navigation_followups(fake->shell, fake->opener,
                                 decide("https://gw.example/__app_open_external?url=https://x.example/"));

  // The actions finish at an unknown time, so the test waits on the fake's own mutex and condition
  // variable until a navigation has been recorded. Checking right away would usually find an empty
  // list.
  ASSERT_TRUE(
      mh::test::wait_until(fake->shell.mutex, fake->shell.changed, [&] { return !fake->shell.navigations.empty(); }));
  ASSERT_TRUE(
      mh::test::wait_until(fake->opener.mutex, fake->opener.changed, [&] { return !fake->opener.opened.empty(); }));
  EXPECT_EQ(fake->shell.navigations, std::vector<std::string>{kLauncher + "/index.html?auto_update=1&force=1"});
  // The fake notes which thread called it; comparing that with the caller shows that the action
  // left the calling thread.
  EXPECT_NE(fake->shell.thread, caller);
  EXPECT_EQ(fake->opener.opened, std::vector<std::string>{"https://x.example/"});
  EXPECT_NE(fake->opener.thread, caller);
  delete fake;
}

}  // namespace
}  // namespace mh::nav
