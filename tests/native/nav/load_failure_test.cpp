#include "lib/nav/load_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mh::nav {
namespace {

const std::vector<std::string> kOfficial{"https://gw.example", "http://localhost:3000"};
const std::string kBack = "mh-launcher://localhost/index.html?reconnect=1&unreachable=1";

// Broken if a dead official server left the window on the engine's error page, or if the
// launcher took over a failure that is not the server's silence: a frame's, another site's, a
// stopped load or one of the shell's own refusals.
TEST(LauncherAfterFailedLoad, OnlyAnOfficialWindowLoadThatReachedNoServerBringsTheLauncherBack) {
  struct Case {
    bool main_frame;
    const char* uri;
    LoadFailure failure;
    std::string expected;
  } cases[] = {
      {true, "https://gw.example/?app_client=1&app_ver=1.1.3", LoadFailure::Network, kBack},
      {true, "https://gw.example/auth/ticket/consume?ticket=t", LoadFailure::Tls, kBack},
      {true, "http://localhost:3000/", LoadFailure::Network, kBack},
      {true, "https://gw.example/", LoadFailure::Other, ""},
      {false, "https://gw.example/frame", LoadFailure::Network, ""},
      {true, "https://elsewhere.example/", LoadFailure::Network, ""},
      // Same host, another port or scheme: another origin, not the deployment's.
      {true, "https://gw.example:8443/", LoadFailure::Network, ""},
      {true, "http://gw.example/", LoadFailure::Tls, ""},
      {true, "http://localhost:3001/", LoadFailure::Network, ""},
      // The launcher's own failures are not a server's.
      {true, "mh-launcher://localhost/index.html", LoadFailure::Network, ""},
      {true, "https://user@gw.example/", LoadFailure::Network, ""},
      {true, "about:blank", LoadFailure::Network, ""},
      {true, "", LoadFailure::Network, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(launcher_after_failed_load({c.main_frame, c.uri, c.failure}, kOfficial), c.expected)
        << c.uri << (c.main_frame ? " (window)" : " (frame)") << " " << static_cast<int>(c.failure);
}

}  // namespace
}  // namespace mh::nav
