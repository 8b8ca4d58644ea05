#include "lib/manifest/app_manifest.h"
#include "lib/nav/launcher_origin.h"

#include <gtest/gtest.h>
#include <moonharbor/build_settings.h>

#include "asset_fixture.h"
#include "launcher_files.h"
#include "lib/manifest/permissions.h"

namespace mh::manifest {
namespace {

TEST(AppManifest, IdentityCarriesTheBuildVersion) {
  // Broken if the identity and the build's version setting drift apart.
  auto fixture = testing::launcher_fixture();
  auto built = build_app_manifest(fixture.set());
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->identity.bundle_id, "com.quillmarket.client");
  EXPECT_EQ(built->identity.version, build::kVersion);
}

TEST(AppManifest, TheOneWindowEntry) {
  // Broken if the window opens elsewhere or at another size.
  auto fixture = testing::launcher_fixture();
  auto built = build_app_manifest(fixture.set());
  ASSERT_TRUE(built) << built.error();
  ASSERT_EQ(built->windows.size(), 1u);
  const auto& w = built->windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Moonharbor");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 840));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(360, 560));
  EXPECT_TRUE(w.centered);
  EXPECT_EQ(w.background_rgba, 0x04070dffu);
}

TEST(AppManifest, UpdateSettingsFollowThePrimaryOfficialOrigin) {
  // Broken if the updater asked a fallback, a hand-written host, or used another key.
  auto fixture = testing::launcher_fixture();
  auto built = build_app_manifest(fixture.set());
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->official_origins, (std::vector<std::string>{"https://gateway.example", "https://backup.example"}));
  EXPECT_EQ(built->update.endpoint, "https://gateway.example/downloads/api/updater/latest.json");
  EXPECT_EQ(built->update.public_key, build::kUpdatePublicKey);
}

TEST(AppManifest, PermissionsGrantOnlyEmbeddedContentInTheMainWindow) {
  // Broken if a gateway page, another window or the update facility gained a facility command.
  const auto& p = kPermissions;
  EXPECT_EQ(std::vector(p.windows.begin(), p.windows.end()), std::vector<std::string_view>{"main"});
  EXPECT_EQ(std::vector(p.origins.begin(), p.origins.end()), std::vector<std::string_view>{nav::kLauncherOrigin});
  EXPECT_EQ(std::vector(p.opener_url_scope.begin(), p.opener_url_scope.end()),
            (std::vector<std::string_view>{"mailto:*", "tel:*", "http://*", "https://*"}));
  for (auto command : p.commands) {
    EXPECT_FALSE(command.starts_with("updater")) << command;
    EXPECT_NE(command, "open_system_browser");
    EXPECT_NE(command, "perform_desktop_update");
    EXPECT_NE(command, "get_auto_update_capability");
  }
}

TEST(AppManifest, RefusesAnAssetSetItCannotStartFrom) {
  // Broken if a build without official origins or without the window's page started anyway.
  struct Case {
    const char* what;
    testing::AssetFixture fixture;
    const char* error_part;
  };
  testing::AssetFixture no_origins;
  no_origins.add("/index.html", "<p>");
  testing::AssetFixture no_page;
  no_page.add("/main.js", "1;").origin("https://gateway.example");
  std::vector<Case> cases;
  cases.push_back({"no official origin", std::move(no_origins), "no official server"});
  cases.push_back({"no index.html", std::move(no_page), "/index.html"});
  for (auto& c : cases) {
    auto built = build_app_manifest(c.fixture.set());
    ASSERT_FALSE(built) << c.what;
    EXPECT_NE(built.error().find(c.error_part), std::string::npos) << c.what << ": " << built.error();
  }
}

TEST(AppManifest, TheEmbeddedSetOfThisBuild) {
  // Broken if the executable's own asset table lacks a launcher file or its official origins.
  auto built = build_app_manifest();
  ASSERT_TRUE(built) << built.error();
  std::vector<std::string> paths, listed;
  for (const auto& file : built->assets.files) paths.emplace_back(file.path);
  for (const auto& name : testing::launcher_files()) listed.push_back("/" + name);
  EXPECT_EQ(paths, listed);
  ASSERT_FALSE(built->official_origins.empty());
  EXPECT_EQ(built->update.endpoint, built->official_origins.front() + "/downloads/api/updater/latest.json");
}

}  // namespace
}  // namespace mh::manifest
