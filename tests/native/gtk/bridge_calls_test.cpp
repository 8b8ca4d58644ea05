// Routing of bridge messages: facility calls pass the permission check for the stamped origin
// before they act, the program's commands reach dispatch with that origin, one reply per call.
#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

#include "../support/fakes.h"
#include "gtk_test_support.h"
#include "lib/commands/bridge_calls.h"
#include "lib/manifest/app_manifest.h"
#include "lib/nav/launcher_origin.h"
#include "lib/runtime/async_runtime.h"

namespace {

using namespace mh_test;
using mh::commands::BridgeCall;
using mh::commands::CallKind;
using mh::commands::Reply;

// Collects the one reply a call gets, whichever thread sends it.
struct ReplyBox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Reply> replies;

  mh::commands::Replier replier() {
    return [this](Reply reply) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
      arrived.notify_all();
    };
  }
  Reply wait() {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds{5}, [this] { return !replies.empty(); });
    return replies.empty() ? Reply(std::unexpected("no reply")) : replies.front();
  }
};

constexpr const char* kRemoteOrigin = "https://remote.example";

class BridgeCalls : public ::testing::Test {
 protected:
  BridgeCalls() { manifest_.official_origins = {"http://localhost:3000"}; }

  Reply call(CallKind kind, const std::string& origin, const std::string& name, nlohmann::json args) {
    ReplyBox box;
    mh::commands::handle_bridge_call(ctx_, BridgeCall{kind, origin, name, std::move(args)}, box.replier());
    auto reply = box.wait();
    async_.reset();  // joins: a late second reply would now be in the box
    EXPECT_EQ(box.replies.size(), 1u) << name;
    return reply;
  }

  mh::test::FakeShell shell_;
  mh::test::FakeOpener opener_;
  mh::test::FakeFileSystem files_;
  mh::test::FakeProcesses processes_;
  mh::test::FakeHttp http_;
  mh::test::FakeMarker marker_;
  mh::manifest::AppManifest manifest_;
  std::optional<mh::runtime::AsyncRuntime> async_{std::in_place, 2};
  mh::commands::AppContext ctx_{shell_, opener_, files_, processes_, http_, marker_, manifest_, *async_};
  const std::string launcher_{mh::nav::kLauncherOrigin};
};

// The isolated world's envelope: the stamped origin and the page's call as JSON text.
std::string envelope(const std::string& origin, const std::string& call) {
  return nlohmann::json{{"origin", origin}, {"call", call}}.dump();
}

TEST(ParseBridgeCall, ReadsTheIsolatedWorldsMessage) {
  // Fails when the message shape of the bridge script and the native reader drift apart.
  const auto call = mh::commands::parse_bridge_call(envelope(
      "mh-launcher://localhost", R"({"kind":"invoke","name":"open_system_browser","args":{"url":"https://x"}})"));
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->kind, CallKind::Command);
  EXPECT_EQ(call->name, "open_system_browser");
  EXPECT_EQ(call->origin, "mh-launcher://localhost");
  EXPECT_EQ(call->args, (nlohmann::json{{"url", "https://x"}}));

  const auto facility =
      mh::commands::parse_bridge_call(envelope("null", R"({"kind":"facility","name":"event.listen"})"));
  ASSERT_TRUE(facility.has_value());
  EXPECT_EQ(facility->kind, CallKind::Facility);
  EXPECT_EQ(facility->args, nlohmann::json::object());
}

TEST(ParseBridgeCall, TheOriginIsTheEnvelopesOnly) {
  // Fails when an origin the page writes into its own call text is believed.
  const auto call = mh::commands::parse_bridge_call(
      envelope("https://evil.example", R"({"kind":"invoke","name":"x","args":{},"origin":"mh-launcher://localhost"})"));
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->origin, "https://evil.example");
}

TEST(ParseBridgeCall, ACallTextTakesTheSenderTheBackendNames) {
  // Fails when a page could pass itself off as the launcher by writing an origin into its call,
  // or when the limits do not hold for this form too.
  const auto call = mh::commands::parse_bridge_call(
      R"({"kind":"invoke","name":"x","args":{"a":"b"},"origin":"mh-launcher://localhost"})", "https://evil.example");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->origin, "https://evil.example");
  EXPECT_EQ(call->args, (nlohmann::json{{"a", "b"}}));
  EXPECT_TRUE(mh::commands::parse_bridge_call(R"({"kind":"facility","name":"event.listen"})", "null").has_value());
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  EXPECT_EQ(mh::commands::parse_bridge_call(R"({"kind":"invoke","name":"x","args":)" + deep + "}", "o").error(),
            "bridge message nested too deeply");
  EXPECT_EQ(mh::commands::parse_bridge_call(R"({"kind":"other","name":"x"})", "o").error(), "malformed bridge message");
  EXPECT_EQ(mh::commands::parse_bridge_call(std::string(33u << 20, ' '), "o").error(), "bridge message too large");
}

TEST(ParseBridgeCall, RefusesEveryOtherShape) {
  // Fails when a message without a stamped origin or with an unknown kind is acted upon, or a
  // call nested past the limit or larger than any bridge script sends is read at all.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const struct {
    std::string text;
    std::string error;
  } rows[] = {
      {"", "malformed bridge message"},
      {"not json", "malformed bridge message"},
      {"[]", "malformed bridge message"},
      {R"({"kind":"invoke","name":"x","args":{},"origin":"o"})", "malformed bridge message"},
      {R"({"origin":"o"})", "malformed bridge message"},
      {R"({"origin":"o","call":{"kind":"invoke","name":"x"}})", "malformed bridge message"},
      {R"({"origin":null,"call":"{\"kind\":\"invoke\",\"name\":\"x\"}"})", "malformed bridge message"},
      {envelope("o", R"({"kind":"other","name":"x"})"), "malformed bridge message"},
      {envelope("o", R"({"kind":"invoke","name":5})"), "malformed bridge message"},
      {envelope("o", R"({"kind":"invoke"})"), "malformed bridge message"},
      {envelope("o", "not json"), "malformed bridge message"},
      {envelope("o", R"({"kind":"invoke","name":"x","args":)" + deep + "}"), "bridge message nested too deeply"},
      {envelope("o", R"({"kind":"invoke","name":")" + std::string(33u << 20, 'a') + R"("})"),
       "bridge message too large"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 80));
    const auto got = mh::commands::parse_bridge_call(row.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), row.error);
  }
}

TEST(RejectionText, RepairsWhatThePageCouldNotReceive) {
  // Fails when a byte the page cannot take passes, or a valid text is altered on the way.
  using namespace std::string_literals;
  const struct {
    std::string error, text;
  } rows[] = {
      {"Cài đặt tự động thất bại: lỗi", "Cài đặt tự động thất bại: lỗi"},
      {"\xff", "\uFFFD"},
      {"a\xe2\x80", "a\uFFFD"},
      {"\xed\xa0\x80 surrogate", "\uFFFD\uFFFD\uFFFD surrogate"},
      {"\0lead\0"s, "\uFFFDlead\uFFFD"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(mh::commands::rejection_text(row.error), row.text) << row.text;
}

TEST_F(BridgeCalls, FacilitiesFromOtherOriginsAreRefusedByTheAcl) {
  // Fails when a remote page may listen to native events or open URLs.
  for (const auto* name : {"event.listen", "event.unlisten", "opener.open_url"}) {
    SCOPED_TRACE(name);
    async_.emplace(2);
    EXPECT_EQ(call(CallKind::Facility, kRemoteOrigin, name, {{"url", "https://x.example/"}, {"event", "e"}}),
              Reply(std::unexpected("Command " + std::string(name) + " not allowed by ACL")));
  }
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(BridgeCalls, LauncherMayListen) {
  // Fails when the launcher cannot subscribe to update progress.
  EXPECT_EQ(call(CallKind::Facility, launcher_, "event.listen", {{"event", "qm-desktop-update"}}),
            Reply(nlohmann::json(nullptr)));
}

TEST_F(BridgeCalls, OpenerOpensInScopeAddressesAndReportsTheOpenersFailure) {
  // Fails when in-scope addresses do not reach the opener or its failure text is lost.
  EXPECT_EQ(call(CallKind::Facility, launcher_, "opener.open_url", {{"url", "mailto:team@example.test"}}),
            Reply(nlohmann::json(nullptr)));
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"mailto:team@example.test"});

  opener_.failure = "No application is registered as handling this file";
  async_.emplace(2);
  EXPECT_EQ(call(CallKind::Facility, launcher_, "opener.open_url", {{"url", "https://example.test/"}}),
            Reply(std::unexpected(*opener_.failure)));
  // Facility failures reach the page repaired like the commands' own.
  opener_.failure = "Không mở được \xff";
  async_.emplace(2);
  EXPECT_EQ(call(CallKind::Facility, launcher_, "opener.open_url", {{"url", "https://example.test/"}}),
            Reply(std::unexpected("Không mở được \uFFFD")));
}

TEST_F(BridgeCalls, OpenerRefusesOutOfScopeAndMalformedArguments) {
  // Fails when the opener's scope check is skipped or a bad argument reaches the opener.
  EXPECT_EQ(call(CallKind::Facility, launcher_, "opener.open_url", {{"url", "file:///etc/passwd"}}),
            Reply(std::unexpected("Not allowed to open URL file:///etc/passwd")));
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"url", 7}}, nlohmann::json("https://x")}) {
    SCOPED_TRACE(args.dump());
    async_.emplace(2);
    EXPECT_FALSE(call(CallKind::Facility, launcher_, "opener.open_url", args).has_value());
  }
  EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(BridgeCalls, UnknownFacilityIsRefused) {
  // Fails when an admitted-looking but unknown facility name is answered with success.
  const auto reply = call(CallKind::Facility, launcher_, "window.close", {});
  EXPECT_FALSE(reply.has_value());
}

TEST_F(BridgeCalls, CommandsGoToDispatchWithTheSenderOrigin) {
  // Fails when the bridge hands commands on without the origin the isolated world stamped.
  EXPECT_EQ(call(CallKind::Command, kRemoteOrigin, "open_system_browser", {{"url", "https://example.test/"}}),
            Reply(std::unexpected("Command open_system_browser is not allowed from this page")));
  async_.emplace(2);
  EXPECT_EQ(call(CallKind::Command, launcher_, "open_system_browser", {{"url", " https://example.test/a "}}),
            Reply(nlohmann::json(nullptr)));
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://example.test/a"});
}

}  // namespace

MH_GTK_TEST_MAIN()
