#include "lib/nav/launcher_origin.h"

#include <gtest/gtest.h>

namespace {

// Broken if the window's entry or a launcher route loaded another origin, or a leading slash
// turned the file into a host name.
TEST(LauncherAddress, PutsLauncherFilesUnderTheLauncherOriginAndLeavesAbsoluteAddresses) {
  const struct {
    const char* target;
    const char* address;
  } cases[] = {
      {"index.html", "mh-launcher://localhost/index.html"},
      {"/index.html", "mh-launcher://localhost/index.html"},
      {"//index.html?reconnect=1", "mh-launcher://localhost/index.html?reconnect=1"},
      {"index.html?auto_update=1&force=1", "mh-launcher://localhost/index.html?auto_update=1&force=1"},
      {"", "mh-launcher://localhost/"},
      {"https://gateway.example/app", "https://gateway.example/app"},
  };
  for (const auto& c : cases) EXPECT_EQ(mh::nav::launcher_address(c.target), c.address) << c.target;
}

}  // namespace
