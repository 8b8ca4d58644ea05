// The build step run on temporary launcher folders, as the build runs it.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace mh::manifest::testing {
namespace {

TEST(EmbedAssets, ScriptHashesAreSha256OverLfText) {
  // Broken if the hash form were wrong or CR LF line ends changed the hash the page is checked by.
  struct Case {
    std::string script, hash;
  };
  std::vector<Case> cases{
      {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
      {"abc\n", "'sha256-7eqv8/F3StKIhnN3DG1kCX45G8Ni19b7NJgt3w79GMs='"},
      {"abc\r\n", "'sha256-7eqv8/F3StKIhnN3DG1kCX45G8Ni19b7NJgt3w79GMs='"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_launcher(dir.path(), {{"main.js", c.script}});
    nlohmann::json summary;
    auto run = embed(dir.path(), &summary);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(hash_of(summary, "/main.js"), c.hash) << c.script;
    EXPECT_EQ(hash_of(summary, "/styles.css"), "") << "style sheets are not scripts";
  }
}

TEST(EmbedAssets, AChangedScriptChangesItsHashAndTheTable) {
  // Broken if an edited launcher script were embedded with the old hash (the page would not run).
  TempDir dir;
  write_launcher(dir.path(), {{"main.js", "console.log('a');\n"}});
  nlohmann::json before, after;
  ASSERT_EQ(embed(dir.path(), &before).status, 0);
  auto table_before = read_text(dir.path() / "out" / "table.cpp");
  write_text(dir.path() / "main.js", "console.log('b');\n");
  ASSERT_EQ(embed(dir.path(), &after).status, 0);
  EXPECT_NE(hash_of(before, "/main.js"), hash_of(after, "/main.js"));
  EXPECT_EQ(hash_of(before, "/server-config.js"), hash_of(after, "/server-config.js"));
  auto table_after = read_text(dir.path() / "out" / "table.cpp");
  EXPECT_NE(table_before, table_after);
  EXPECT_NE(table_after.find(hash_of(after, "/main.js")), std::string::npos);
}

TEST(EmbedAssets, InlineScriptsOfADocumentAreHashed) {
  // Broken if an inline script of a document lost its hash, or an external script was counted as one.
  TempDir dir;
  auto html = kIndexHtml;
  html.insert(html.find("</head>"),
              "<SCRIPT>alert(1)</SCRIPT>\n<script type=\"text/javascript\">\r\nx()\r\n</script>\n");
  write_launcher(dir.path(), {{"index.html", html}});
  nlohmann::json summary;
  auto run = embed(dir.path(), &summary);
  ASSERT_EQ(run.status, 0) << run.output;
  auto inline_hashes = summary["files"][0]["inlineScriptHashes"];

  // The same texts as script files give the hashes to expect.
  TempDir a, b;
  write_launcher(a.path(), {{"main.js", "alert(1)"}});
  write_launcher(b.path(), {{"main.js", "\nx()\n"}});
  nlohmann::json sa, sb;
  ASSERT_EQ(embed(a.path(), &sa).status, 0);
  ASSERT_EQ(embed(b.path(), &sb).status, 0);
  EXPECT_EQ(inline_hashes, nlohmann::json::array({hash_of(sa, "/main.js"), hash_of(sb, "/main.js")}));
}

TEST(EmbedAssets, TheLauncherDocumentOfThisBuildInlinesOnlyThePageBundle) {
  // Broken if the embedded index.html gained an inline script other than the bundled page, the
  // bundle's hash were missing from what the policy admits, or the bundle came after the style sheet.
  const std::string built = std::string(MH_BINARY_DIR) + "/tools/embed-assets/";
  auto summary = nlohmann::json::parse(read_text(built + "embedded_assets.json"));
  ASSERT_EQ(summary["files"][0]["path"], "/index.html");
  const std::string bundle = read_text(built + "launcher-bundle.js");
  ASSERT_FALSE(bundle.empty());
  const std::string page = read_text(built + "deployment/index.html");
  const auto inlined = page.find("<script type=\"module\">" + bundle + "</script>");
  EXPECT_NE(inlined, std::string::npos);
  EXPECT_EQ(page.find("src=\"main.js\""), std::string::npos);
  // A script after a style sheet waits for it and the engine's first style pass: the server check
  // would start that much later.
  EXPECT_LT(inlined, page.find("href=\"styles.css\""));
  // The tool's hash of the same text as an external script.
  TempDir dir;
  write_launcher(dir.path(), {{"main.js", bundle}});
  nlohmann::json bundle_summary;
  ASSERT_EQ(embed(dir.path(), &bundle_summary).status, 0);
  EXPECT_EQ(summary["files"][0]["inlineScriptHashes"], nlohmann::json::array({hash_of(bundle_summary, "/main.js")}));
}

TEST(EmbedAssets, TheOfficialOriginsAreTheDeploymentsInItsOrder) {
  // Broken if the native list of official origins differed from the one the deployment names.
  TempDir dir;
  write_launcher(dir.path());
  write_text(dir.path() / "origins.txt", "https://b.example\nhttp://localhost:3000\n\nhttps://[::1]:8443\n");
  nlohmann::json summary;
  auto run = embed(dir.path(), &summary, dir.path() / "origins.txt");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(summary["officialOrigins"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"https://b.example", "http://localhost:3000", "https://[::1]:8443"}));
  EXPECT_NE(read_text(dir.path() / "out" / "table.cpp").find("\"https://b.example\""), std::string::npos);
}

TEST(EmbedAssets, NoOfficialOriginStopsTheBuild) {
  // Broken if a build without its deployment's origins produced a table that trusts no server.
  TempDir dir;
  write_launcher(dir.path());
  write_text(dir.path() / "empty.txt", "\n");
  for (const auto& origins : {dir.path() / "empty.txt", dir.path() / "absent.txt"}) {
    auto run = embed(dir.path(), nullptr, origins);
    EXPECT_NE(run.status, 0) << origins;
    EXPECT_NE(run.output.find(origins.filename().string()), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "table.cpp")) << origins;
  }
}

TEST(EmbedAssets, AMissingLauncherFileStopsTheBuild) {
  // Broken if a build without the logo (or any launcher file) produced a table that serves nothing for it.
  TempDir dir;
  write_launcher(dir.path());
  std::filesystem::remove(dir.path() / "logo.png");
  auto run = embed(dir.path());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("logo.png"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace mh::manifest::testing
