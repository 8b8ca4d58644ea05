#include "lib/nav/window_blocker.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/nav/launcher_origin.h"

namespace mh::nav {
namespace {

// The rule language is a small regular-expression subset without alternation: every
// alternative is a rule of its own.
std::string escape_for_filter(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// "top-frame" names the frame that loads, not what it loads: without the document type a rule
// would also stop the launcher's own fetch of the release catalogue under /downloads/ and any
// image or script an official page takes from there.
nlohmann::json top_frame_block(const std::string& filter) {
  return {{"trigger",
           {{"url-filter", filter},
            {"url-filter-is-case-sensitive", true},
            {"load-context", {"top-frame"}},
            {"resource-type", {"document"}}}},
          {"action", {{"type", "block"}}}};
}

// A path ends at the end of the address or where its query or fragment starts.
void add_exact_path(nlohmann::json& rules, const std::string& prefix) {
  rules.push_back(top_frame_block(prefix + "$"));
  rules.push_back(top_frame_block(prefix + "[?#]"));
}

}  // namespace

std::string window_blocker_rules(std::span<const std::string> official_origins) {
  nlohmann::json rules = nlohmann::json::array();
  std::vector<std::string> origins(official_origins.begin(), official_origins.end());
  origins.emplace_back(kLauncherOrigin);
  for (const std::string& origin : origins) {
    if (origin.empty()) continue;
    const std::string start = "^" + escape_for_filter(origin);
    for (std::string_view path : {"/__kiln_launcher", "/__app_auto_update", "/__app_open_external"})
      add_exact_path(rules, start + escape_for_filter(path));
    // The launcher origin serves no download pages (its scheme is not the web's).
    if (origin == kLauncherOrigin) continue;
    add_exact_path(rules, start + "/downloads");
    rules.push_back(top_frame_block(start + "/downloads/"));
  }
  return rules.dump();
}

}  // namespace mh::nav
