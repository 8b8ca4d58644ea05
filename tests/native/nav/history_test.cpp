#include "lib/nav/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mh::nav {
namespace {

// Broken if Back could leave a launcher page (after a sign-out or the lock) for a remote page
// shown before it, or if the remote application's own history between its pages stopped working.
TEST(HistoryMoveAllowed, NoMoveLeavesReachesOrCrossesALauncherPage) {
  struct Case {
    std::vector<std::string> passed;
    bool allowed;
  } cases[] = {
      {{"https://gw.example/b", "https://gw.example/a"}, true},
      {{"https://gw.example/a", "https://gw.example/b", "https://other.example/"}, true},
      {{"mh-launcher://localhost/index.html?logged_out=1", "https://gw.example/"}, false},
      {{"mh-launcher://localhost/index.html?auto_update=1&force=1", "https://gw.example/"}, false},
      {{"https://gw.example/", "mh-launcher://localhost/index.html"}, false},
      {{"https://gw.example/c", "mh-launcher://localhost/index.html?reconnect=1", "https://gw.example/a"}, false},
      // Another host that only looks like the launcher is a page like any other.
      {{"https://gw.example/", "https://localhost/index.html", "mh-launcherx://localhost/"}, true},
      {{"https://gw.example/"}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& uri : c.passed) shown += "[" + uri + "]";
    EXPECT_EQ(history_move_allowed(c.passed), c.allowed) << shown;
  }
}

}  // namespace
}  // namespace mh::nav
