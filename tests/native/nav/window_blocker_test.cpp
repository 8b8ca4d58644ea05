#include "lib/nav/window_blocker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "lib/nav/guard.h"
#include "lib/nav/url_text.h"

namespace mh::nav {
namespace {

const std::vector<std::string> kOfficial{"https://gw.example", "http://127.0.0.1:3001"};

struct Rule {
  std::regex filter;
  std::string text;
};

std::vector<Rule> parsed_rules() {
  std::vector<Rule> rules;
  for (const auto& rule : nlohmann::json::parse(window_blocker_rules(kOfficial))) {
    EXPECT_EQ(rule["action"], nlohmann::json({{"type", "block"}}));
    EXPECT_EQ(rule["trigger"]["load-context"], nlohmann::json({"top-frame"}));
    EXPECT_EQ(rule["trigger"]["resource-type"], nlohmann::json({"document"}));
    EXPECT_EQ(rule["trigger"]["url-filter-is-case-sensitive"], true);
    const std::string text = rule["trigger"]["url-filter"];
    // The web view's rule language has no alternation; a rule using it would fail to compile.
    EXPECT_EQ(text.find('|'), std::string::npos) << text;
    rules.push_back({std::regex(text, std::regex::ECMAScript), text});
  }
  return rules;
}

// Wrong here means the window's page would load a reserved path or download page from the server
// instead of the shell acting on it, or a frame-free navigation the guard allows would be stopped
// with nothing happening: the blocker and the guard must cover the same addresses.
TEST(WindowBlockerRules, BlockInTheWindowExactlyWhatTheGuardKeepsToTheWindow) {
  const auto rules = parsed_rules();
  const char* urls[] = {
      "https://gw.example/__kiln_launcher",
      "https://gw.example/__kiln_launcher?logged_out=1",
      "https://gw.example/__kiln_launcher#x",
      "https://gw.example/__kiln_launcher/",
      "https://gw.example/__kiln_launcherx",
      "https://gw.example/__KILN_LAUNCHER",
      "https://gw.example/app/__kiln_launcher",
      "https://gw.example/__app_auto_update?force=1",
      "https://gw.example/__app_open_external?url=https://x.example/",
      "https://gw.examplex/__kiln_launcher",
      "https://gw.example:8443/__kiln_launcher",
      "https://user@gw.example/__kiln_launcher",
      "http://gw.example/__kiln_launcher",
      "http://127.0.0.1:3001/__app_auto_update",
      "http://127.0.0.1:30011/__app_auto_update",
      "http://127.0.0.1:3001/__app_open_external?url=x",
      "http://127.0.0.1/__kiln_launcher",
      "http://127a0a0a1:3001/__kiln_launcher",
      "mh-launcher://localhost/__kiln_launcher?logged_out=1",
      "mh-launcher://localhost/__app_open_external",
      "mh-launcher://localhost/index.html?reconnect=1",
      "https://evil.example/__kiln_launcher",
      "https://gw.example/downloads",
      "https://gw.example/downloads/",
      "https://gw.example/downloads/a.msi?x=1#y",
      "https://gw.example/downloads?x",
      "https://evil.example/downloads/a.zip",
      "http://user@evil.example:81/downloads",
      "https://gw.example.evil.example/downloads",
      "https://gw.example:8443/downloads/",
      "http://127.0.0.1:3001/downloads/a.zip",
      "http://127.0.0.1:3001/downloads?x=1",
      "https://gw.example/downloadsx",
      "https://gw.example/Downloads",
      "https://gw.example/a/downloads/",
      "https://gw.example/?next=/downloads",
      "mh-launcher://localhost/downloads/",
      "https://gw.example/?app_client=1",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    bool blocked = false;
    for (const Rule& rule : rules) blocked = blocked || std::regex_search(url, rule.filter);
    const auto decision =
        decide_navigation(url, {.shown_document = "https://gw.example/", .official_origins = kOfficial});
    EXPECT_EQ(blocked, decision.window_only);
  }
}

// Wrong here means a mail link or an unknown scheme would be stopped before the window could hand
// it over: those fail in the window by themselves and need no rule.
TEST(WindowBlockerRules, LeaveAddressesTheWebViewCannotLoadAlone) {
  const auto rules = parsed_rules();
  for (const char* url : {"mailto:a@example.com", "tel:+1", "foo:bar", "moonharbor://open", "about:blank"}) {
    SCOPED_TRACE(url);
    for (const Rule& rule : rules) EXPECT_FALSE(std::regex_search(url, rule.filter)) << rule.text;
  }
}

}  // namespace
}  // namespace mh::nav
