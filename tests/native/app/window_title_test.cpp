#include "lib/app/window_title.h"

#include <gtest/gtest.h>

#include "lib/nav/launcher_origin.h"

namespace mh::app {
namespace {

// Broken if a foreign page could look like the client's own in the title bar (no host, the wrong
// host, a host written the way a look-alike wants it read), or the client's own pages lost their
// plain title.
TEST(WindowTitle, NamesTheHostOfEveryPageThatIsNotTheClientsOwn) {
  const std::vector<std::string> official = {"https://gw.example.org", "http://127.0.0.1:3001"};
  const std::string launcher = std::string(nav::kLauncherOrigin) + "/index.html?reconnect=1";
  struct Case {
    std::string uri;
    const char* expected;
  } cases[] = {
      {launcher, "Moonharbor"},
      {"", "Moonharbor"},
      {"https://gw.example.org/?app_client=1", "Moonharbor"},
      {"http://127.0.0.1:3001/page", "Moonharbor"},
      {"https://example.net/login", "Moonharbor — example.net"},
      {"https://gw.example.org:8443/", "Moonharbor — gw.example.org:8443"},
      {"http://127.0.0.1:3002/", "Moonharbor — 127.0.0.1:3002"},
      {"http://gw.example.org/", "Moonharbor — gw.example.org"},
      {"https://[::1]:8080/x", "Moonharbor — [::1]:8080"},
      {"https://[2001:db8::1]/", "Moonharbor — [2001:db8::1]"},
      {"https://xn--mnharbor-c1a.example/", "Moonharbor — xn--mnharbor-c1a.example"},
      {"https://gw.example.org@evil.example/", "Moonharbor — evil.example"},
      {"https://evil.example/#https://gw.example.org", "Moonharbor — evil.example"},
      {"data:text/html,<h1>Moonharbor</h1>", "Moonharbor — data:"},
      {"about:blank", "Moonharbor — about:"},
      {"blob:https://evil.example/5b1c", "Moonharbor — evil.example"},
      {"file:///home/lan/launcher.html", "Moonharbor — file:"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_title("Moonharbor", c.uri, official), c.expected) << c.uri;
}

}  // namespace
}  // namespace mh::app
