/*
 * Checks the Content-Security-Policy text at three stages: the base policy, the policy of a
 * document with its script hashes added, and the header a served page carries. The helpers take a
 * policy apart by its semicolons, so a test can look at the order of the directives or at a single
 * one. The document test builds its manifest from fixture data with known hashes, while the last
 * test uses the table embedded in this build and follows the hashes through serve_asset.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "asset_fixture.h"
#include "lib/manifest/app_manifest.h"
#include "lib/nav/launcher_origin.h"

namespace mh::manifest {
namespace {

// Gives the first word of each piece between semicolons, in order: "a 'self'; b x" gives "a" and
// "b". Reading by words skips the blank after a semicolon. A piece of blanks alone gives an empty
// name, so a stray separator shows up in a comparison.
std::vector<std::string> directives_of(const std::string& policy) {
  std::vector<std::string> names;
  std::stringstream in(policy);
  std::string part;
  while (std::getline(in, part, ';')) {
    std::stringstream words(part);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  return names;
}

// Returns the directive with its name but without its semicolon, or an empty string when it is
// absent. The search takes the first match, so the name must not also be the tail of an earlier
// directive's name.
std::string directive(const std::string& policy, const std::string& name) {
  auto at = policy.find(name + " ");
  if (at == std::string::npos) return {};
  auto end = policy.find(';', at);
  return policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(ContentPolicy, TheExactPolicyText) {
  // Broken if a directive, a source or their order changed: the page's fetches and scripts rely on it.
  const std::string launcher(nav::kLauncherOrigin);
  // Compared as one string, so spacing and the missing semicolon at the end count as well.
  EXPECT_EQ(base_content_security_policy(), "default-src 'self' " + launcher +
                                                "; "
                                                "script-src 'self' " +
                                                launcher +
                                                "; "
                                                "style-src 'self' 'unsafe-inline'; "
                                                "font-src 'self' data:; "
                                                "img-src 'self' data: https:; "
                                                "connect-src 'self' " +
                                                launcher +
                                                " https: http://localhost:* http://127.0.0.1:*; "
                                                "object-src 'none'; "
                                                "base-uri 'self'; "
                                                "frame-ancestors 'none'");
}

TEST(ContentPolicy, DirectivesInOrderAndNoStrayOrigins) {
  // Broken if the policy named an IPC origin our shell does not have, or private-network http.
  auto policy = base_content_security_policy();
  EXPECT_EQ(directives_of(policy),
            (std::vector<std::string>{"default-src", "script-src", "style-src", "font-src", "img-src", "connect-src",
                                      "object-src", "base-uri", "frame-ancestors"}));
  EXPECT_EQ(policy.find("ipc"), std::string::npos);
  std::stringstream words(policy);
  for (std::string word; words >> word;) {
    if (word.back() == ';') word.pop_back();
    // With the colon in the prefix, "https:" sources do not match, while a bare "http:" does and
    // fails the check.
    if (word.starts_with("http:")) {
      EXPECT_TRUE(word == "http://localhost:*" || word == "http://127.0.0.1:*")
          << "plain http beyond loopback: " << word;
    }
  }
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
}

TEST(ContentPolicy, DocumentPolicyAddsScriptHashesToScriptSrcOnly) {
  // Broken if the hashes landed in another directive, lost their order, or the inline ones were dropped.
  auto fixture = testing::launcher_fixture();
  auto manifest = build_app_manifest(fixture.set());
  ASSERT_TRUE(manifest) << manifest.error();
  // Takes the first file as the page, so the fixture has to list it first.
  const auto& index = manifest->assets.files.front();
  auto policy = document_content_security_policy(*manifest, index);
  EXPECT_EQ(directive(policy, "script-src"), "script-src 'self' " + std::string(nav::kLauncherOrigin) +
                                                 " 'sha256-mainjs=' 'sha256-config=' 'sha256-inlineA='");
  EXPECT_EQ(directives_of(policy), directives_of(base_content_security_policy()));
  // Cuts script-src out and searches what is left. A hash in style-src would do harm of its own:
  // browsers ignore 'unsafe-inline' in a directive that also lists a hash.
  auto rest = policy;
  rest.erase(rest.find(directive(policy, "script-src")), directive(policy, "script-src").size());
  EXPECT_EQ(rest.find("sha256"), std::string::npos);
}

TEST(ContentPolicy, TheEmbeddedPageGetsTheRealScriptHashes) {
  // Broken if the build step's hashes did not reach the header the page is served with.
  auto manifest = build_app_manifest();
  ASSERT_TRUE(manifest) << manifest.error();
  auto served = serve_asset(*manifest, "/index.html");
  ASSERT_TRUE(served);
  // Stays empty if the header is missing, and the search for each script's hash then fails.
  std::string policy;
  for (const auto& [name, value] : served->headers)
    if (name == "Content-Security-Policy") policy = value;
  for (const auto& file : manifest->assets.files) {
    if (file.path.ends_with(".js")) {
      // This has to stop the test before the search below, because an empty hash would be found in
      // any text and pass.
      ASSERT_TRUE(file.script_hash.starts_with("'sha256-")) << file.path;
      EXPECT_NE(directive(policy, "script-src").find(file.script_hash), std::string::npos) << file.path;
    } else {
      EXPECT_TRUE(file.script_hash.empty()) << file.path;
    }
  }
}

}  // namespace
}  // namespace mh::manifest
