#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "asset_fixture.h"
#include "lib/manifest/app_manifest.h"
#include "lib/nav/launcher_origin.h"

namespace mh::manifest {
namespace {

std::optional<std::string> header_of(const std::vector<std::pair<std::string, std::string>>& headers,
                                     std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string> header(const ServedAsset& served, std::string_view name) {
  return header_of(served.headers, name);
}

class Serving : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = testing::launcher_fixture();
    auto built = build_app_manifest(fixture_.set());
    ASSERT_TRUE(built) << built.error();
    manifest_ = std::move(*built);
  }
  testing::AssetFixture fixture_;
  AppManifest manifest_;
};

TEST_F(Serving, EveryFileComesBackDecompressedWithItsType) {
  // Broken if a file came back compressed, truncated, or with a type WebKit would refuse for it.
  struct Case {
    std::string path, body, type;
  };
  std::vector<Case> cases{
      {"/index.html", "<!DOCTYPE html><title>Moonharbor</title>", "text/html; charset=utf-8"},
      {"/main.js", "console.log('trang chủ');\n", "text/javascript; charset=utf-8"},
      {"/styles.css", "body { background: #04070d; }\n", "text/css; charset=utf-8"},
      {"/server-config.js", "window.__QM_BRAND_NAME__ = \"Moonharbor\";\n", "text/javascript; charset=utf-8"},
      {"/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(manifest_, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->body, c.body) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    ASSERT_FALSE(served->headers.empty());
    EXPECT_EQ(served->headers.front(), (std::pair<std::string, std::string>{"Content-Type", c.type})) << c.path;
  }
}

TEST_F(Serving, OnlyHtmlCarriesThePolicy) {
  // Broken if the page were served without its policy, or scripts and images carried one.
  for (const auto& file : manifest_.assets.files) {
    auto served = serve_asset(manifest_, file.path);
    ASSERT_TRUE(served) << file.path;
    auto policy = header(*served, "Content-Security-Policy");
    if (file.path == "/index.html") {
      ASSERT_TRUE(policy);
      EXPECT_EQ(*policy, document_content_security_policy(manifest_, file));
      EXPECT_EQ(served->headers.size(), 2u);
    } else {
      EXPECT_FALSE(policy) << file.path;
      EXPECT_EQ(served->headers.size(), 1u) << file.path;
    }
  }
}

TEST_F(Serving, PathsOutsideTheSetAreNotFound) {
  // Broken if a route's query hid the page, or a near-miss path served something.
  EXPECT_TRUE(serve_asset(manifest_, "/index.html?logged_out=1"));
  EXPECT_TRUE(serve_asset(manifest_, "/index.html#top"));
  for (std::string_view path :
       {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/../ui/index.html", "/missing.js"})
    EXPECT_FALSE(serve_asset(manifest_, path)) << path;
}

TEST_F(Serving, TheLauncherOriginAnswersWithEveryHeaderOfTheAsset) {
  // Fails when the launcher's answer loses the asset's Content-Type or the document's policy.
  const auto index = serve_asset(manifest_, "/index.html");
  ASSERT_TRUE(index);
  const std::string launcher(nav::kLauncherOrigin);
  for (const std::string& uri : {launcher + "/index.html", launcher + "/index.html?logged_out=1", launcher + "/"}) {
    SCOPED_TRACE(uri);
    const auto reply = launcher_reply(manifest_, uri);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, index->body);
    EXPECT_TRUE(reply.content_type.starts_with("text/html")) << reply.content_type;
    EXPECT_EQ(header_of(reply.headers, "Content-Type"), reply.content_type);
    EXPECT_TRUE(header_of(reply.headers, "Content-Security-Policy").value_or("").starts_with("default-src"));
  }
  const auto script = launcher_reply(manifest_, launcher + "/main.js");
  EXPECT_EQ(script.body, serve_asset(manifest_, "/main.js")->body);
  EXPECT_EQ(header_of(script.headers, "Content-Security-Policy"), std::nullopt);
}

TEST_F(Serving, TheLauncherAnswersNotFoundOffItsOriginOrAssets) {
  // Fails when another host of the scheme, or a path outside the asset set, gets content.
  const auto index = serve_asset(manifest_, "/index.html");
  ASSERT_TRUE(index);
  const std::string launcher(nav::kLauncherOrigin), scheme(nav::kLauncherScheme);
  for (const std::string& uri : {launcher + "/missing.js", scheme + "://evil/index.html", launcher + ":8080/index.html",
                                 scheme + "://user@other/index.html", std::string("not a uri"), std::string()}) {
    SCOPED_TRACE(uri);
    const auto reply = launcher_reply(manifest_, uri);
    EXPECT_EQ(reply.status, 404);
    EXPECT_NE(reply.body, index->body);
    EXPECT_EQ(header_of(reply.headers, "Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(ServingCorruptData, ABrokenTableServesNothing) {
  // Broken if damaged compressed bytes were handed to the web view as the page.
  testing::AssetFixture fixture;
  fixture.add("/index.html", std::string(4096, 'x')).corrupt_last().origin("https://gateway.example");
  auto manifest = build_app_manifest(fixture.set());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_FALSE(serve_asset(*manifest, "/index.html"));
}

TEST(ContentTypes, ByExtension) {
  // Broken if a module script or style sheet were served with a type the engine rejects.
  struct Case {
    std::string_view path, type;
  };
  for (auto c : std::initializer_list<Case>{{"/a.html", "text/html; charset=utf-8"},
                                            {"/a.js", "text/javascript; charset=utf-8"},
                                            {"/a.css", "text/css; charset=utf-8"},
                                            {"/a.png", "image/png"},
                                            {"/a.json", "application/json"},
                                            {"/a.svg", "image/svg+xml"},
                                            {"/dir.js/file", "application/octet-stream"},
                                            {"/noext", "application/octet-stream"}})
    EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(ServingEmbedded, EveryFileOfTheLauncherFolderIsServedByteForByte) {
  // Broken if the table of this build were stale against ui/, lost bytes on the way, or left out a
  // file of the folder (a module the page imports would then fail to load in the window). A
  // deployment writes its own page and settings script, so those two are only looked for.
  auto manifest = build_app_manifest();
  ASSERT_TRUE(manifest) << manifest.error();
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(MH_SOURCE_DIR) + "/ui")) {
    if (!entry.is_regular_file()) continue;
    const auto name = entry.path().filename().string();
    SCOPED_TRACE(name);
    seen.insert(name);
    auto served = serve_asset(*manifest, "/" + name);
    ASSERT_TRUE(served);
    if (name == "index.html" || name == "server-config.js") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(served->body, expected.str());
  }
  EXPECT_TRUE(seen.contains("index.html") && seen.contains("main.js")) << "the folder was read";
}

}  // namespace
}  // namespace mh::manifest
