#include "lib/nav/launcher_origin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Broken if a system's launcher origin moved: local storage is keyed by it, so Linux users would
// lose their saved server, and the Windows one must stay on a name that never resolves.
TEST(LauncherOrigin, IsThisSystemsFixedOrigin) {
#ifdef _WIN32
  EXPECT_EQ(mh::nav::kLauncherOrigin, "https://launcher.moonharbor.invalid");
#else
  EXPECT_EQ(mh::nav::kLauncherOrigin, "mh-launcher://localhost");
#endif
  EXPECT_EQ(std::string(mh::nav::kLauncherOrigin),
            std::string(mh::nav::kLauncherScheme) + "://" + std::string(mh::nav::kLauncherHost));
}

// Broken if the window's entry or a launcher route loaded another origin, or a leading slash
// turned the file into a host name.
TEST(LauncherAddress, PutsLauncherFilesUnderTheLauncherOriginAndLeavesAbsoluteAddresses) {
  const std::string launcher(mh::nav::kLauncherOrigin);
  const struct {
    const char* target;
    std::string address;
  } cases[] = {
      {"index.html", launcher + "/index.html"},
      {"/index.html", launcher + "/index.html"},
      {"//index.html?reconnect=1", launcher + "/index.html?reconnect=1"},
      {"index.html?auto_update=1&force=1", launcher + "/index.html?auto_update=1&force=1"},
      {"", launcher + "/"},
      {"https://gateway.example/app", "https://gateway.example/app"},
  };
  for (const auto& c : cases) EXPECT_EQ(mh::nav::launcher_address(c.target), c.address) << c.target;
}

// Broken if a frame could load the launcher through an address the check misses, or if ordinary
// web addresses counted as the launcher's (on Windows its scheme is the web's own).
TEST(LauncherAddress, RecognisesTheLauncherOnItsSystem) {
  const std::string launcher(mh::nav::kLauncherOrigin), scheme(mh::nav::kLauncherScheme);
  EXPECT_TRUE(mh::nav::is_launcher_address(launcher + "/index.html?reconnect=1"));
  EXPECT_TRUE(mh::nav::is_launcher_address(launcher + "/"));
  EXPECT_FALSE(mh::nav::is_launcher_address("https://gw.example/" + launcher));
  EXPECT_FALSE(mh::nav::is_launcher_address(scheme + "x://" + std::string(mh::nav::kLauncherHost) + "/"));
  EXPECT_FALSE(mh::nav::is_launcher_address(""));
#ifdef _WIN32
  EXPECT_FALSE(mh::nav::is_launcher_address("https://gw.example/index.html"));
  EXPECT_FALSE(mh::nav::is_launcher_address("http://launcher.moonharbor.invalid/index.html"));
  EXPECT_FALSE(mh::nav::is_launcher_address("https://launcher.moonharbor.invalid.evil.example/"));
#else
  EXPECT_TRUE(mh::nav::is_launcher_address("mh-launcher://elsewhere/"));  // the whole scheme is the shell's
#endif
}

}  // namespace
