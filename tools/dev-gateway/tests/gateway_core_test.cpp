// The gateway's pure parts: codes and digests, the ticket store over a fake clock, the settings
// reader and the command line, the manifest and file names.
#include <gtest/gtest.h>

#include <array>

#include "encoding.h"
#include "pages.h"
#include "settings.h"
#include "tickets.h"
#include "update_files.h"

namespace mh::gateway {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// If this fails, the browser page would show a different match code than the launcher window.
TEST(MatchCode, DerivesFromTheDigestOfTheMatchPrefixedChallenge) {
  EXPECT_EQ(match_code("abc"), "RH-3X");
  for (const std::string challenge : {"", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "x", "match:"}) {
    const std::string code = match_code(challenge);
    ASSERT_EQ(code.size(), 5u) << challenge;
    EXPECT_EQ(code[2], '-');
    for (std::size_t i : {0u, 1u, 3u, 4u}) {
      EXPECT_NE(std::string_view("23456789ABCDEFGHJKLMNPQRSTUVWXYZ").find(code[i]), std::string_view::npos) << code;
    }
  }
  EXPECT_NE(match_code("abc"), match_code("abd"));
}

// If this fails, no verifier the launcher sends would ever match the challenge it showed.
TEST(Challenge, IsTheUnpaddedBase64UrlOfTheVerifierDigest) {
  // The S256 example pair of RFC 7636, appendix B.
  EXPECT_EQ(challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(base64url("\xfb\xff\xfe"), "-__-");
  EXPECT_EQ(base64url("a"), "YQ");
  EXPECT_EQ(base64("a"), "YQ==");
}

class TicketStoreTest : public ::testing::Test {
 protected:
  static constexpr std::string_view VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string challenge = challenge_of(VERIFIER);
  Clock::time_point t0 = Clock::time_point{} + 1000s;
  TicketStore store{120s};
};

// If this fails, a window could be signed in twice with one approval, or not at all.
TEST_F(TicketStoreTest, ApprovedTicketIsReadyAndConsumedOnce) {
  EXPECT_EQ(store.open(challenge, t0).state, TicketState::Pending);
  EXPECT_EQ(store.poll(VERIFIER, t0 + 1s).status, "pending");
  ASSERT_TRUE(store.approve(challenge, "alice", false, t0 + 2s));
  EXPECT_EQ(store.poll(VERIFIER, t0 + 3s).status, "ready");
  auto user = store.consume(VERIFIER, t0 + 4s);
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, "alice");
  EXPECT_FALSE(store.consume(VERIFIER, t0 + 5s));
  EXPECT_EQ(store.poll(VERIFIER, t0 + 5s).status, "pending");
  EXPECT_FALSE(store.approve(challenge, "alice", true, t0 + 6s)) << "a used ticket cannot be approved again";
}

// If this fails, the launcher would not learn why the sign-in was refused.
TEST_F(TicketStoreTest, DeniedTicketCarriesItsCodeAndCannotBeConsumed) {
  store.open(challenge, t0);
  ASSERT_TRUE(store.deny(challenge, "rate_limited", false, t0 + 1s));
  const PollAnswer answer = store.poll(VERIFIER, t0 + 2s);
  EXPECT_EQ(answer.status, "denied");
  EXPECT_EQ(answer.error_code, "rate_limited");
  EXPECT_FALSE(store.consume(VERIFIER, t0 + 3s));
}

// If this fails, a ticket would outlive its expiry or a verifier of another ticket would sign in.
TEST_F(TicketStoreTest, ExpiryUnknownAndWrongVerifiers) {
  store.open(challenge, t0);
  ASSERT_TRUE(store.approve(challenge, "bob", false, t0 + 10s));
  EXPECT_EQ(store.poll("another-verifier", t0 + 11s).status, "pending");
  EXPECT_FALSE(store.consume("another-verifier", t0 + 11s));
  EXPECT_FALSE(store.consume(challenge, t0 + 11s)) << "the challenge itself is not the verifier";
  EXPECT_EQ(store.poll(VERIFIER, t0 + 120s).status, "pending") << "expiry counts from the first sight";
  EXPECT_FALSE(store.consume(VERIFIER, t0 + 120s));
  EXPECT_FALSE(store.approve(challenge, "bob", false, t0 + 121s)) << "the page cannot approve an expired ticket";
  EXPECT_TRUE(store.approve(challenge, "bob", true, t0 + 121s)) << "the control interface opens a fresh one";
  EXPECT_TRUE(store.consume(VERIFIER, t0 + 122s));
}

// If this fails, a test that shortens the expiry at run time would still wait two minutes.
TEST_F(TicketStoreTest, ShortenedExpiryAppliesToOpenTickets) {
  store.open(challenge, t0);
  store.set_expiry(1s);
  EXPECT_TRUE(store.snapshot(t0 + 999ms).contains(challenge));
  EXPECT_FALSE(store.snapshot(t0 + 1s).contains(challenge));
}

// If this fails, a test could mistype a setting and silently run the wrong scenario.
TEST(SettingsJson, RefusesUnknownNamesTypesAndModesWithoutChangingAnything) {
  Settings s;
  const json before = to_json(s);
  for (const char* bad :
       {R"({"health":"ok","nope":1})", R"({"health":"sleepy"})", R"({"delayMs":-1})", R"({"delayMs":"5"})",
        R"({"releaseForce":1})", R"({"allowedOrigins":"x"})", R"({"ticketExpirySeconds":0})", R"([1])"}) {
    EXPECT_FALSE(apply_json(s, json::parse(bad))) << bad;
    EXPECT_EQ(to_json(s), before) << bad;
  }
}

// If this fails, a change made through /__dev/config would not reach the answer it names.
TEST(SettingsJson, AppliesEveryNameItWrites) {
  Settings s;
  const json patch = json::parse(R"({
    "health":"503ok","delayMs":5,"serviceOk":false,"registrationCodeEnabled":true,"latestRelease":false,
    "releaseMode":"404","releaseVersion":null,"releaseForce":true,"releaseAssets":{"androidArm64":{"url":"/a"}},
    "releaseDelayMs":6,"pollMode":"500","pollDelayMs":7,"ticketExpirySeconds":1.5,"ticketAuto":"deny",
    "ticketAutoErrorCode":"not_in_guild","manifestMode":"204",
    "manifestBody":"{}","manifest":{"version":"9.9.9"},"updateVersion":"1.2.0","updateFileName":"f.bin",
    "updateSignature":"c2ln","updateKeys":["linux-x86_64-portable"],"updateNotes":"n","fileMode":"stall",
    "slowByteMs":1,"stallAfterBytes":2,"extraBytes":3,"redirectUrl":"http://127.0.0.1:1/x",
    "allowedOrigins":["http://localhost:5000"],"holdMs":300})");
  ASSERT_TRUE(apply_json(s, patch));
  EXPECT_EQ(to_json(s), patch);
}

// If this fails, a flag of the run scripts or tests would start the wrong scenario.
TEST(CommandLine, FlagsMapOntoSettings) {
  const std::array<std::string_view, 19> args{"--port",
                                              "0",
                                              "--health",
                                              "silent",
                                              "--delay-ms",
                                              "250",
                                              "--release",
                                              "1.2.0F",
                                              "--force",
                                              "--no-latest-release",
                                              "--registration-code",
                                              "--ticket-expiry-seconds",
                                              "1",
                                              "--update-key",
                                              "a",
                                              "--update-key",
                                              "b",
                                              "--update-file",
                                              "/tmp/dir/Moon harbor.bin"};
  auto launch = parse_command_line(args);
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->port, 0);
  EXPECT_EQ(launch->settings.health, "silent");
  EXPECT_EQ(launch->settings.delay_ms, 250);
  EXPECT_EQ(launch->settings.release_version, "1.2.0F");
  EXPECT_TRUE(launch->settings.release_force);
  EXPECT_FALSE(launch->settings.latest_release);
  EXPECT_TRUE(launch->settings.registration_code_enabled);
  EXPECT_EQ(launch->settings.ticket_expiry_seconds, 1);
  EXPECT_EQ(launch->settings.update_keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(launch->settings.update_file_name, "Moon harbor.bin");

  const std::array<std::string_view, 2> origins{"--allow-origin", "http://localhost:5000"};
  EXPECT_EQ(parse_command_line(origins)->settings.allowed_origins, std::vector<std::string>{"http://localhost:5000"});
}

// If this fails, a bad invocation would start a gateway that answers something else.
TEST(CommandLine, RefusesBadInvocations) {
  const std::vector<std::vector<std::string_view>> cases{{"--port"},
                                                         {"--port", "70000"},
                                                         {"--port", "-1"},
                                                         {"--port", "3x"},
                                                         {"--health", "maybe"},
                                                         {"--https"},
                                                         {"--https", "--cert", "c.pem"},
                                                         {"--frobnicate"},
                                                         {"--release-assets", "{"},
                                                         {"--ticket-expiry-seconds", "0"}};
  for (const auto& args : cases) EXPECT_FALSE(parse_command_line(args)) << args.front() << " " << args.size();
}

// If this fails, the updater would be sent to a file address the gateway does not serve.
TEST(Manifest, PointsAtTheServedFileUnderEachEntryKeyOrAtTheTop) {
  Settings s;
  s.update_version = "1.2.0";
  s.update_file_name = "Moon harbor";
  s.update_signature = "c2ln";
  const json top = build_manifest(s, "https://127.0.0.1:4443");
  EXPECT_EQ(top["url"], "https://127.0.0.1:4443/downloads/files/Moon%20harbor");
  EXPECT_EQ(top["signature"], "c2ln");
  EXPECT_EQ(top["version"], "1.2.0");
  EXPECT_FALSE(top.contains("platforms"));

  s.update_keys = {"linux-x86_64-portable", "windows-x86_64"};
  const json keyed = build_manifest(s, "http://localhost:3000");
  EXPECT_FALSE(keyed.contains("url"));
  for (const char* key : {"linux-x86_64-portable", "windows-x86_64"}) {
    EXPECT_EQ(keyed["platforms"][key]["url"], "http://localhost:3000/downloads/files/Moon%20harbor");
    EXPECT_EQ(keyed["platforms"][key]["signature"], "c2ln");
  }
}

// If this fails, file urls would follow a forged Host header off the loopback.
TEST(Manifest, OriginKeepsOnlyLoopbackHostHeaders) {
  EXPECT_EQ(origin_for("https", "localhost:3000", "127.0.0.1", 3000), "https://localhost:3000");
  EXPECT_EQ(origin_for("http", "[::1]:3001", "127.0.0.1", 3001), "http://[::1]:3001");
  EXPECT_EQ(origin_for("http", "evil.example:3000", "127.0.0.1", 3000), "http://127.0.0.1:3000");
  EXPECT_EQ(origin_for("http", "", "::1", 8), "http://[::1]:8");
}

// If this fails, the manifest would carry a signature the client cannot decode.
TEST(Manifest, SignatureIsTheBase64OfTheWholeSignatureFile) {
  const std::string file = "untrusted comment: x\nRWQ=\ntrusted comment: t\nAA==\n";
  EXPECT_EQ(manifest_signature(file), base64(file));
  EXPECT_EQ(manifest_signature("  dW50cnVzdGVk\n"), "dW50cnVzdGVk");
}

// If this fails, a download address could read files outside the update folder.
TEST(UpdateFiles, NamesAreSinglePathComponents) {
  for (const char* ok : {"a.bin", "Moon harbor_1.2.0.AppImage", "..a"}) EXPECT_TRUE(is_plain_file_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../etc/passwd", "a/b", "a\\b", "/etc/passwd"}) {
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  }
  EXPECT_FALSE(is_plain_file_name(std::string_view("a\0b", 3)));
}

// If this fails, a registration code or challenge could inject markup into the sign-in page.
TEST(Pages, SignInPageEscapesWhatTheAddressCarried) {
  const std::string page = login_page({"<c>", std::string("\"><script>x</script>"), "RH-3X", "pending"});
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
  EXPECT_NE(page.find("&quot;&gt;&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("value=\"&lt;c&gt;\""), std::string::npos);
  for (const auto& code : ERROR_CODES)
    EXPECT_NE(page.find("<option value=\"" + code + "\">"), std::string::npos) << code;
}

}  // namespace
}  // namespace mh::gateway
