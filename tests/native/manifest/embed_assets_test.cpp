// The build step run on temporary launcher folders, as the build runs it.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace mh::manifest::testing {
namespace {

std::string config_with(const std::string& primary, const std::string& fallback) {
  return "// Auto-managed configuration for multi-platform client\n"
         "window.__QM_DEFAULT_SERVER_URL__ = " +
         primary +
         ";\n"
         "window.__QM_FALLBACK_SERVER_URLS__ = " +
         fallback +
         ";\n"
         "window.__QM_BRAND_NAME__ = \"Moonharbor\";\n"
         "window.__QM_CLIENT_VERSION__ = \"1.1.3\";\n";
}

// An index.html whose preconnect block names `origins`, so only server-config.js is under test.
std::string index_naming(const std::vector<std::string>& origins) {
  std::string block;
  for (const auto& o : origins)
    block +=
        "<link rel=\"dns-prefetch\" href=\"" + o + "\">\n<link rel=\"preconnect\" href=\"" + o + "\" crossorigin>\n";
  return "<head>\n<!-- QM_PRECONNECT_START -->\n" + block + "<!-- QM_PRECONNECT_END -->\n</head>\n";
}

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

TEST(EmbedAssets, TheLauncherDocumentOfThisBuildHasNoInlineScript) {
  // Broken if the embedded index.html gained an inline script the policy would have to admit.
  auto summary =
      nlohmann::json::parse(read_text(std::string(MH_BINARY_DIR) + "/tools/embed-assets/embedded_assets.json"));
  ASSERT_EQ(summary["files"][0]["path"], "/index.html");
  EXPECT_EQ(summary["files"][0]["inlineScriptHashes"], nlohmann::json::array());
}

TEST(EmbedAssets, OfficialOriginsFromTheSettingsScript) {
  // Broken if the native list of official origins differed from the one the page builds.
  struct Case {
    std::string primary, fallback;
    std::vector<std::string> origins;
  };
  std::vector<Case> cases{
      {"\"https://gateway.example\"",
       "[\"https://backup.example\"]",
       {"https://gateway.example", "https://backup.example"}},
      {"\"HTTPS://Gateway.Example:443/app?x=1\"", "[]", {"https://gateway.example"}},
      {"\"gateway.example:8443\"",
       "\"a.example, b.example;;  c.example\"",
       {"https://gateway.example:8443", "https://a.example", "https://b.example", "https://c.example"}},
      {"\"localhost:3000\"",
       "[\"127.0.0.1:3001\", \"10.0.0.2:3000\", \"192.168.1.4\"]",
       {"http://localhost:3000", "http://127.0.0.1:3001", "http://10.0.0.2:3000", "http://192.168.1.4"}},
      {"\"https://gateway.example\"",
       "[\"gateway.example/\", \"https://b.example\", \"B.example\"]",
       {"https://gateway.example", "https://b.example"}},
      {"\"\"", "\"\"", {"http://localhost:3000"}},
      {"\"http://gateway.example:80\"", "null", {"http://gateway.example"}},
      {"\"https://[::1]:8443\"", "[]", {"https://[::1]:8443"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_launcher(dir.path(),
                   {{"server-config.js", config_with(c.primary, c.fallback)}, {"index.html", index_naming(c.origins)}});
    nlohmann::json summary;
    auto run = embed(dir.path(), &summary);
    ASSERT_EQ(run.status, 0) << c.primary << " " << c.fallback << ": " << run.output;
    EXPECT_EQ(summary["officialOrigins"].get<std::vector<std::string>>(), c.origins) << c.primary << " " << c.fallback;
    EXPECT_NE(read_text(dir.path() / "out" / "table.cpp").find("\"" + c.origins.front() + "\""), std::string::npos);
  }
}

TEST(EmbedAssets, AMalformedSettingsScriptStopsTheBuild) {
  // Broken if a damaged settings script were embedded with an empty or guessed official list.
  struct Case {
    std::string what, config, message;
  };
  std::vector<Case> cases{
      {"empty file", "", "assigns no __QM_DEFAULT_SERVER_URL__"},
      {"single quotes", config_with("'https://gateway.example'", "[]"), "is not a JSON value"},
      {"other statement", kServerConfig + "fetch('/x');\n", "line 6: expected window.__QM_<NAME>__"},
      {"unknown setting", kServerConfig + "window.__QM_SERVERS__ = [];\n", "unknown setting __QM_SERVERS__"},
      {"twice", kServerConfig + "window.__QM_DEFAULT_SERVER_URL__ = \"https://x.example\";\n", "assigned twice"},
      {"number", config_with("42", "[]"), "must be a text"},
      {"object fallback", config_with("\"https://gateway.example\"", "{}"), "a text or a list of texts"},
      {"number in list", config_with("\"https://gateway.example\"", "[1]"), "texts only"},
      {"no host", config_with("\"https://\"", "[]"), "__QM_DEFAULT_SERVER_URL__"},
      {"blank primary", config_with("\"   \"", "[]"), "names no server"},
      {"bad host", config_with("\"https://gate way.example\"", "[]"), "__QM_DEFAULT_SERVER_URL__"},
      {"user info", config_with("\"https://me@gateway.example\"", "[]"), "user information"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_launcher(dir.path(), {{"server-config.js", c.config}});
    auto run = embed(dir.path());
    EXPECT_NE(run.status, 0) << c.what;
    EXPECT_NE(run.output.find("server-config.js"), std::string::npos) << c.what << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "table.cpp")) << c.what;
  }
}

TEST(EmbedAssets, PreconnectBlockMustNameTheSameOriginsInOrder) {
  // Broken if the page's warm-up hints and its official list could drift apart unnoticed.
  struct Case {
    std::string what, index;
    bool accepted;
  };
  std::vector<Case> cases{
      {"same", index_naming({"https://gateway.example", "https://backup.example"}), true},
      {"trailing slash and case", index_naming({"https://Gateway.example/", "https://backup.example/"}), true},
      {"swapped", index_naming({"https://backup.example", "https://gateway.example"}), false},
      {"missing fallback", index_naming({"https://gateway.example"}), false},
      {"extra origin", index_naming({"https://gateway.example", "https://backup.example", "https://c.example"}), false},
      {"no block", "<head></head>", false},
      {"preconnect only",
       "<!-- QM_PRECONNECT_START -->\n<link rel=\"preconnect\" href=\"https://gateway.example\" crossorigin>\n"
       "<link rel=\"preconnect\" href=\"https://backup.example\" crossorigin>\n<!-- QM_PRECONNECT_END -->",
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_launcher(dir.path(), {{"index.html", c.index}});
    auto run = embed(dir.path());
    EXPECT_EQ(run.status == 0, c.accepted) << c.what << ": " << run.output;
    if (!c.accepted) {
      EXPECT_NE(run.output.find("index.html"), std::string::npos) << c.what << ": " << run.output;
    }
  }
}

TEST(EmbedAssets, ThePageMustAnnounceTheVersionTheBuildIs) {
  // Broken if the page compared releases against another version than the native updater does.
  struct Case {
    std::string what, version_line, build_version;
    bool accepted;
  };
  std::vector<Case> cases{
      {"same", "window.__QM_CLIENT_VERSION__ = \"1.1.3\";", "1.1.3", true},
      {"blanks around", "window.__QM_CLIENT_VERSION__ = \" 2.0.1 \";", "2.0.1", true},
      {"absent means the page's 1.1.3", "", "1.1.3", true},
      {"empty means the page's 1.1.3", "window.__QM_CLIENT_VERSION__ = \"\";", "1.2.0", false},
      {"other version", "window.__QM_CLIENT_VERSION__ = \"1.1.3\";", "1.2.0", false},
      {"not a text", "window.__QM_CLIENT_VERSION__ = 113;", "1.1.3", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_launcher(dir.path(), {{"server-config.js",
                                 "window.__QM_DEFAULT_SERVER_URL__ = \"https://gateway.example\";\n"
                                 "window.__QM_FALLBACK_SERVER_URLS__ = [\"https://backup.example\"];\n" +
                                     c.version_line + "\n"}});
    auto run = embed(dir.path(), nullptr, c.build_version);
    EXPECT_EQ(run.status == 0, c.accepted) << c.what << ": " << run.output;
    if (!c.accepted) {
      const bool names_the_cause = run.output.find("__QM_CLIENT_VERSION__") != std::string::npos ||
                                   run.output.find("MOONHARBOR_VERSION is " + c.build_version) != std::string::npos;
      EXPECT_TRUE(names_the_cause) << c.what << ": " << run.output;
    }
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

TEST(EmbedAssets, AFileListWithoutTheDeploymentFilesStopsTheBuild) {
  // Broken if a list that left out the page or its settings script embedded a table the checks never read.
  TempDir dir;
  write_launcher(dir.path());
  for (std::string left_out : {"index.html", "server-config.js"}) {
    std::string command = kEmbedTool + " --ui-dir " + shell_quote(dir.path().string()) + " --output " +
                          shell_quote((dir.path() / "out" / "table.cpp").string());
    for (const auto& name : launcher_files())
      if (name != left_out) command += " --file " + shell_quote(name);
    auto run = run_tool(command, dir.path());
    EXPECT_NE(run.status, 0) << left_out;
    EXPECT_NE(run.output.find("the files name no " + left_out), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "table.cpp")) << left_out;
  }
}

}  // namespace
}  // namespace mh::manifest::testing
