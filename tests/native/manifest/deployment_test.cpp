// mh-write-deployment, and its output as the build step reads it.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace mh::manifest::testing {
namespace {

// Runs mh-write-deployment with its output in deploy/ and deploy-origins.txt under dir, the two
// places the tests read back. A refusal is not raised here: the caller gets the exit status and
// the mixed stdout and stderr, and has to check them.
ToolRun write_deployment(const TempDir& dir, const std::string& version, const std::vector<std::string>& origins,
                         const std::filesystem::path& index, const std::filesystem::path& bundle = {}) {
  std::string command = shell_quote(kWriteDeployment) + " --version " + shell_quote(version) + " --index " +
                        shell_quote(index.string()) + " --out " + shell_quote((dir.path() / "deploy").string()) +
                        " --origins-out " + shell_quote((dir.path() / "deploy-origins.txt").string());
  // An empty path leaves the option out, and the page then keeps its external main.js element.
  if (!bundle.empty()) command += " --inline-module " + shell_quote(bundle.string());
  // The order of the origins matters: the first becomes the default server, the others the
  // fallbacks in the order given.
  for (const auto& origin : origins) command += " " + shell_quote(origin);
  return run_tool(command, dir.path());
}

TEST(WriteDeployment, SettingsScriptInTheCommittedForm) {
  // Broken if the page read other globals, another order, or the version of another build.
  TempDir dir;
  write_text(dir.path() / "index.html", kIndexHtml);
  auto run =
      write_deployment(dir, "2.4.1", {"http://localhost:3000", "HTTP://127.0.0.1:3001/", "https://b.example:443"},
                       dir.path() / "index.html");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(read_text(dir.path() / "deploy" / "server-config.js"),
            "// Auto-managed configuration for multi-platform client\n"
            "window.__QM_DEFAULT_SERVER_URL__ = \"http://localhost:3000\";\n"
            "window.__QM_FALLBACK_SERVER_URLS__ = [\"http://127.0.0.1:3001\", \"https://b.example\"];\n"
            "window.__QM_BRAND_NAME__ = \"Moonharbor\";\n"
            "window.__QM_CLIENT_VERSION__ = \"2.4.1\";\n");
}

TEST(WriteDeployment, PreconnectBlockNamesTheSameOriginsAndNothingElseChanges) {
  // Broken if the warm-up hints named other servers, or the copy of the page differed elsewhere.
  TempDir dir;
  write_text(dir.path() / "index.html", kIndexHtml);
  auto run = write_deployment(dir, "1.1.3", {"http://localhost:3000"}, dir.path() / "index.html");
  ASSERT_EQ(run.status, 0) << run.output;
  // The expected page is cut from the source page itself, so a difference anywhere outside the
  // block fails the comparison too.
  auto expected = kIndexHtml;
  auto start = expected.find("  <link rel=\"dns-prefetch\"");
  auto end = expected.find("  <!-- QM_PRECONNECT_END -->");
  // The replaced range runs from the first dns-prefetch line up to, but not including, the end
  // marker. Four link lines for two servers become two lines for one, and both markers stay for
  // the next run to find.
  expected.replace(start, end - start,
                   "  <link rel=\"dns-prefetch\" href=\"http://localhost:3000\">\n"
                   "  <link rel=\"preconnect\" href=\"http://localhost:3000\" crossorigin>\n");
  EXPECT_EQ(read_text(dir.path() / "deploy" / "index.html"), expected);
  EXPECT_EQ(read_text(dir.path() / "index.html"), kIndexHtml) << "the source page is never edited";
}

TEST(WriteDeployment, TheBuildStepReadsBackTheSameOfficialOrigins) {
  // Broken if the deployment and the native official list disagreed about a server.
  TempDir dir;
  // This also writes the index.html that the tool takes as its source page below.
  write_launcher(dir.path());
  // These are already in origin form, so the list read back can be compared with the input as it
  // stands. A trailing slash or a default port here would make the last check fail.
  std::vector<std::string> origins{"https://gateway.example:8443", "http://localhost:3000", "http://[::1]:3002"};
  auto run = write_deployment(dir, "1.1.3", origins, dir.path() / "index.html");
  ASSERT_EQ(run.status, 0) << run.output;
  // Fills deploy/ up to a full launcher folder for the embed tool. The exists check keeps the page
  // and settings script just written, and copy_file would throw on a file that is already there.
  for (const auto& name : launcher_files())
    if (!std::filesystem::exists(dir.path() / "deploy" / name))
      std::filesystem::copy_file(dir.path() / name, dir.path() / "deploy" / name);
  nlohmann::json summary;
  // Passing the origins file matters: without it embed() writes one naming kOrigins, and the
  // summary would say nothing about this deployment.
  auto embedded = embed(dir.path() / "deploy", &summary, dir.path() / "deploy-origins.txt");
  ASSERT_EQ(embedded.status, 0) << embedded.output;
  EXPECT_EQ(summary["officialOrigins"].get<std::vector<std::string>>(), origins);
}

TEST(WriteDeployment, RefusesWhatIsNotAnOfficialOrigin) {
  // Broken if a typo in the server setting produced a deployment that trusts the wrong thing.
  struct Case {
    std::vector<std::string> origins;
    std::string message;
  };
  // Each message is a part of the expected output, not the whole line. In the "listed twice" case
  // the two spellings differ until the host is put in lower case and the slash dropped, so
  // duplicates have to be looked for after that step.
  std::vector<Case> cases{
      {{"ftp://files.example"}, "needs http:// or https://"},
      {{"gateway.example"}, "needs http:// or https://"},
      {{"https://gateway.example/app"}, "no path"},
      {{"https://gateway.example?x=1"}, "no path, query"},
      {{"https://me@gateway.example"}, "user information"},
      {{"https://gateway.example", "https://GATEWAY.example/"}, "listed twice"},
      {{"https://gate way.example"}, "not a host name"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the checks for absent files below cannot be upset by an
    // earlier run.
    TempDir dir;
    write_text(dir.path() / "index.html", kIndexHtml);
    auto run = write_deployment(dir, "1.1.3", c.origins, dir.path() / "index.html");
    EXPECT_NE(run.status, 0) << c.origins.front();
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.origins.front() << ": " << run.output;
    // A refusal must leave neither the settings script nor the origins file, so that a later step
    // has no half-made deployment to pick up.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "deploy" / "server-config.js"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "deploy-origins.txt"));
  }
}

TEST(WriteDeployment, OfficialOriginsInTheirOriginForm) {
  // Broken if the same server written two ways became two official origins, or a default port stayed.
  struct Case {
    std::string server, origin;
  };
  // A port goes only when it is the default of its own scheme: 443 for https, 80 for http, while
  // 8443 stays. Blanks around the address are trimmed, and an IPv6 host keeps its brackets.
  std::vector<Case> cases{
      {"HTTPS://Gateway.Example:443/", "https://gateway.example"},
      {"http://gateway.example:80", "http://gateway.example"},
      {"https://gateway.example:8443", "https://gateway.example:8443"},
      {"  http://localhost:3000/ ", "http://localhost:3000"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"http://[::1]", "http://[::1]"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.path() / "index.html", kIndexHtml);
    auto run = write_deployment(dir, "1.1.3", {c.server}, dir.path() / "index.html");
    ASSERT_EQ(run.status, 0) << c.server << ": " << run.output;
    EXPECT_EQ(read_text(dir.path() / "deploy-origins.txt"), c.origin + "\n") << c.server;
  }
}

TEST(WriteDeployment, TheCommittedReleaseDeploymentIsTheReleaseSettings) {
  // Broken if ui/ named other servers or another version than the build's release settings.
  TempDir dir;
  std::vector<std::string> servers;
  std::string_view list = MH_RELEASE_SERVERS;
  // Splits at commas. For "a,b" the first pass takes "a" and moves to 2; the second finds no
  // comma, so min() turns npos into the size, 3, and takes "b". An empty list gives no servers at
  // all.
  for (std::size_t at = 0; at < list.size();) {
    auto end = std::min(list.find(',', at), list.size());
    servers.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  const std::filesystem::path ui = std::filesystem::path(MH_SOURCE_DIR) / "ui";
  // The committed page is both the input and the expected output, so it passes only if writing its
  // preconnect block again changes nothing.
  auto run = write_deployment(dir, MH_CLIENT_VERSION, servers, ui / "index.html");
  ASSERT_EQ(run.status, 0) << run.output;
  for (auto name : {"server-config.js", "index.html"})
    EXPECT_EQ(read_text(dir.path() / "deploy" / name), read_text(ui / name))
        << "ui/" << name << " is not what MOONHARBOR_RELEASE_SERVERS and MOONHARBOR_VERSION write";
}

TEST(WriteDeployment, InlinesTheBundledEntryModuleOrRefusesTextThatWouldBreakOutOfIt) {
  // Broken if the page's entry module stayed external, or a bundle could end its script element
  // early and turn the rest into markup (or an unchecked second script).
  struct Case {
    std::string bundle;
    bool accepted;
  };
  // The HTML parser looks for these sequences without knowing about script strings. "<\/script>"
  // is the same string to the script but no end tag to the parser. Tag names match in either case
  // and may be followed by a space, and "<!--" with "<script" can keep a later end tag from
  // closing the element.
  std::vector<Case> cases{
      {"const a = 1;\nconsole.log(`trang ${a}`);\n", true},
      {"let s = \"<\\/script>\";", true},
      {"let s = \"</script><script>alert(1)\";", false},
      {"let s = \"</SCRIPT >\";", false},
      {"let s = \"<!-- \";", false},
      {"let s = \"<Script\";", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.path() / "index.html", kIndexHtml);
    write_text(dir.path() / "bundle.js", c.bundle);
    auto run = write_deployment(dir, "1.1.3", {"https://gateway.example"}, dir.path() / "index.html",
                                dir.path() / "bundle.js");
    EXPECT_EQ(run.status == 0, c.accepted) << c.bundle << ": " << run.output;
    // A refused bundle must leave no page behind, so there is nothing further to read for it.
    if (!c.accepted) {
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "deploy" / "index.html")) << c.bundle;
      continue;
    }
    const std::string page = read_text(dir.path() / "deploy" / "index.html");
    EXPECT_EQ(page.find("src=\"main.js\""), std::string::npos) << page;
    // The bundle must appear unchanged, with a line end added only when it has none: the first
    // case gets none, the second gets one. The closing head tag pins the script to the place of
    // the element it replaces.
    const std::string inline_script =
        "<script type=\"module\">" + c.bundle + (c.bundle.ends_with('\n') ? "" : "\n") + "</script>\n</head>";
    EXPECT_NE(page.find(inline_script), std::string::npos) << page;
    EXPECT_LT(page.find("server-config.js"), page.find(inline_script)) << "the settings still run first";
  }

  // This page has its preconnect markers but no entry element, so the refusal can only come from
  // the inlining.
  TempDir no_entry;
  write_text(no_entry.path() / "index.html",
             "<head>\n  <!-- QM_PRECONNECT_START -->\n  <!-- QM_PRECONNECT_END -->\n</head>\n");
  write_text(no_entry.path() / "bundle.js", "x();\n");
  auto run = write_deployment(no_entry, "1.1.3", {"https://gateway.example"}, no_entry.path() / "index.html",
                              no_entry.path() / "bundle.js");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("exactly one <script type=\"module\" src=\"main.js\">"), std::string::npos) << run.output;
}

TEST(WriteDeployment, RefusesAPageWithoutItsBlockOrABadVersion) {
  // Broken if a deployment silently left the preconnect block out or wrote an unusable version.
  TempDir dir;
  write_text(dir.path() / "plain.html", "<head></head>\n");
  write_text(dir.path() / "index.html", kIndexHtml);
  // The version and the origin are good here, so the missing block is the one reason to refuse.
  auto no_block = write_deployment(dir, "1.1.3", {"https://gateway.example"}, dir.path() / "plain.html");
  EXPECT_NE(no_block.status, 0);
  EXPECT_NE(no_block.output.find("QM_PRECONNECT_START"), std::string::npos) << no_block.output;
  // The page is the good one this time, and "1.1" lacks its third number.
  auto bad_version = write_deployment(dir, "1.1", {"https://gateway.example"}, dir.path() / "index.html");
  EXPECT_NE(bad_version.status, 0);
  EXPECT_NE(bad_version.output.find("major.minor.patch"), std::string::npos) << bad_version.output;
}

}  // namespace
}  // namespace mh::manifest::testing
