// The script bridge in a real web view: calls cross both worlds with the caller's origin, replies
// and native events arrive as data, and no payload can run script.
#include <gmock/gmock.h>

#include <thread>

#include "../support/fakes.h"
#include "gtk_test_support.h"
#include "lib/commands/bridge_calls.h"
#include "lib/commands/channel_limits.h"
#include "lib/manifest/app_manifest.h"
#include "lib/runtime/async_runtime.h"
#include "platform/gtk/bridge.h"
#include "platform/gtk/bridge_scripts.h"

namespace {

using mh::commands::BridgeCall;
using mh::commands::CallKind;
using mh::commands::Replier;
using mh::commands::Reply;
using ::testing::ElementsAre;

constexpr const char* kPageOrigin = "https://bridge.example";

class BridgePage : public ::testing::Test {
 protected:
  void SetUp() override {
    MH_REQUIRE_DISPLAY();
    context_ = webkit_web_context_new_ephemeral();
    content_ = webkit_user_content_manager_new();
    mh::gtk::install_bridge(
        content_,
        [this](const BridgeCall& call, Replier reply) {
          calls_.push_back(call);
          respond_(call, std::move(reply));
        },
        true);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_html(view_, "<!doctype html><title>bridge</title><body>page</body>",
                              (std::string(kPageOrigin) + "/").c_str());
    mh_test::wait_for_load(view_);
  }

  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    if (content_) g_object_unref(content_);
    if (context_) g_object_unref(context_);
  }

  std::string page(const std::string& body) { return mh_test::evaluate(view_, body).value_or("<threw>"); }

  // Listens through the bridge and collects every payload in window.__received.
  void listen_in_page(const std::string& event) {
    respond_ = [](const BridgeCall&, Replier reply) { reply(nlohmann::json(nullptr)); };
    EXPECT_EQ(
        page("window.__received = [];"
             "window.__unlisten = await window.moonharbor.listen(" +
             nlohmann::json(event).dump() + ", (e) => window.__received.push(e)); return typeof window.__unlisten;"),
        "\"function\"");
  }

  nlohmann::json received() {
    page("await new Promise((r) => setTimeout(r, 50)); return null;");
    return nlohmann::json::parse(page("return window.__received;"));
  }

  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::vector<BridgeCall> calls_;
  std::function<void(const BridgeCall&, Replier)> respond_ = [](const BridgeCall&, Replier reply) {
    reply(nlohmann::json(nullptr));
  };
};

TEST_F(BridgePage, InvokeCarriesNameArgsAndTheStampedOriginAndResolvesFromAWorker) {
  // Fails when the origin is not stamped, or a reply from a worker thread never reaches the page.
  respond_ = [](const BridgeCall&, Replier reply) {
    std::thread([reply] { reply(nlohmann::json{{"answer", 42}, {"text", "xin chào"}}); }).detach();
  };
  EXPECT_EQ(nlohmann::json::parse(page("return await window.moonharbor.invoke('do_it', {serverUrl: 'x'});")),
            (nlohmann::json{{"answer", 42}, {"text", "xin chào"}}));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].kind, CallKind::Command);
  EXPECT_EQ(calls_[0].origin, kPageOrigin);
  EXPECT_EQ(calls_[0].name, "do_it");
  EXPECT_EQ(calls_[0].args, (nlohmann::json{{"serverUrl", "x"}}));
}

TEST_F(BridgePage, InvokeWithoutArgumentsSendsAnEmptyObject) {
  // Fails when a missing argument object reaches the commands as something else than {}.
  page("return await window.moonharbor.invoke('get_auto_update_capability');");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].args, nlohmann::json::object());
}

TEST_F(BridgePage, RejectionIsExactlyTheNativeText) {
  // Fails when the page sees an Error wrapper or an altered text instead of the reply's words.
  const std::string text = "Lỗi cập nhật: </script> \"quoted\" \\ back";
  respond_ = [text](const BridgeCall&, Replier reply) { reply(std::unexpected(text)); };
  EXPECT_EQ(page("try { await window.moonharbor.invoke('x', {}); return 'resolved'; }"
                 " catch (e) { return [typeof e, e]; }"),
            nlohmann::json::array({"string", text}).dump());
}

TEST_F(BridgePage, AnUpdateFailureIsARejectionWhateverBytesItsTextHolds) {
  // Fails when a failure text that is not UTF-8 (or holds a NUL) reaches the page as success null
  // or cut short: the update pane would wait at 2 % for events that never come.
  mh::test::FakeShell shell;
  mh::test::FakeOpener opener;
  mh::test::FakeFileSystem files;
  mh::test::FakeProcesses processes;
  mh::test::FakeHttp http;  // no response: every request fails with the text the row sets
  mh::test::FakeMarker marker;
  mh::manifest::AppManifest manifest;
  manifest.identity.version = "1.1.3";
  manifest.official_origins = {kPageOrigin, "https://gw.example"};
  mh::runtime::AsyncRuntime async(1);
  mh::commands::AppContext ctx{shell, opener, files, processes, http, marker, manifest, async};
  respond_ = [&ctx](const BridgeCall& call, Replier reply) {
    mh::commands::handle_bridge_call(ctx, call, std::move(reply));
  };

  using namespace std::string_literals;
  const struct {
    std::string cause, shown;
  } rows[] = {
      {"stray \xff\xfe bytes", "stray \uFFFD\uFFFD bytes"},
      {"cut at the end \xe2\x80", "cut at the end \uFFFD"},
      {"an overlong \xc0\xa0 blank", "an overlong \uFFFD\uFFFD blank"},
      {"a NUL\0 inside"s, "a NUL\uFFFD inside"},
      {"tiếng Việt stays", "tiếng Việt stays"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    http.no_response = row.cause;
    EXPECT_EQ(page("try { await window.moonharbor.invoke('perform_desktop_update', {serverUrl: 'https://gw.example'});"
                   " return 'resolved'; } catch (e) { return [typeof e, e]; }"),
              nlohmann::json::array({"string", "Không thể tải thông tin bản cập nhật: " + row.shown}).dump());
  }
}

TEST_F(BridgePage, OnlyTheFirstReplyCounts) {
  // Fails when a replier called twice crashes or changes what the page already got.
  respond_ = [](const BridgeCall&, Replier reply) {
    reply(nlohmann::json(1));
    reply(nlohmann::json(2));
  };
  EXPECT_EQ(page("return await window.moonharbor.invoke('x', {});"), "1");
  EXPECT_EQ(page("return await window.moonharbor.invoke('x', {});"), "1");
}

// Wrong here means one call from a page can take the UI process's memory and main thread: a
// call over the size limit must be refused in the isolated world, before anything is posted.
TEST_F(BridgePage, OversizedCallIsRefusedBeforeItIsPosted) {
  EXPECT_EQ(page("const pad = 'x'.repeat(4 * 1024 * 1024);"
                 "try { await window.moonharbor.invoke('x', {pad}); return 'resolved'; } catch (e) { return e; }"),
            "\"bridge message too large\"");
  EXPECT_TRUE(calls_.empty()) << "the oversized call reached the native side";
  EXPECT_EQ(page("return await window.moonharbor.invoke('x', {pad: 'x'.repeat(4 * 1024 * 1024 - 64)});"), "null");
  EXPECT_EQ(calls_.size(), 1u);
}

// Wrong here means a call nested just under the page's own JSON limit, or any text the isolated
// world cannot read, would wait for an answer forever.
TEST_F(BridgePage, EveryCallIsAnsweredWhateverItsNesting) {
  EXPECT_EQ(page("let v = []; for (let i = 0; i < 45000; i += 1) v = [v];"
                 "try { await window.moonharbor.invoke('x', {deep: v}); return 'resolved'; } catch (e) { return e; }"),
            "\"bridge message nested too deeply\"");
  EXPECT_EQ(nlohmann::json::parse(
                page("return await new Promise((resolve) => {"
                     " document.addEventListener('mh-bridge-reply', (e) => resolve(JSON.parse(e.detail)));"
                     " document.dispatchEvent(new CustomEvent('mh-bridge-call', {detail: '7:{not json'})); });")),
            (nlohmann::json{{"id", 7}, {"ok", false}, {"error", "malformed bridge message"}}));
  EXPECT_TRUE(calls_.empty());
}

// Wrong here means a page that floods the bridge piles calls up in the UI process without bound,
// or that a refused or held call is answered twice or not at all.
TEST_F(BridgePage, CallsBeyondTheInFlightBoundAreRefusedAndEachIsAnsweredOnce) {
  std::vector<Replier> held;
  respond_ = [&held](const BridgeCall&, Replier reply) { held.push_back(std::move(reply)); };
  page(
      "window.__outcomes = [];"
      "for (let i = 0; i < 100; i += 1) window.moonharbor.invoke('x', {i}).then("
      "  () => window.__outcomes.push('ok'), (e) => window.__outcomes.push(e));"
      "return null;");
  mh_test::spin_until([&] { return held.size() == 64; });
  EXPECT_EQ(page("return window.__outcomes.length;"), "36");
  EXPECT_EQ(page("return window.__outcomes.every((o) => o === 'too many bridge calls at once');"), "true");
  for (auto& reply : held) reply(nlohmann::json(nullptr));
  EXPECT_EQ(
      page("await new Promise((r) => setTimeout(r, 100)); return window.__outcomes.filter((o) => o === 'ok').length;"),
      "64");
  EXPECT_EQ(page("return window.__outcomes.length;"), "100");
  held.clear();
  respond_ = [](const BridgeCall&, Replier reply) { reply(nlohmann::json(5)); };
  EXPECT_EQ(page("return await window.moonharbor.invoke('x', {});"), "5");
}

TEST_F(BridgePage, LinkClicksShareTheCallsInFlightBound) {
  // Fails when the link-click script's sender can put calls in flight past the bound the page's
  // calls keep, or when its clicks no longer reach the native side within it.
  std::vector<Replier> held;
  respond_ = [&held](const BridgeCall&, Replier reply) { held.push_back(std::move(reply)); };
  page("for (let i = 0; i < 60; i += 1) window.moonharbor.invoke('x', {i}); return null;");
  mh_test::spin_until([&] { return held.size() == 60; });
  const std::string click =
      nlohmann::json(R"({"kind":"facility","name":"opener.open_url","args":{"url":"https://x/"}})").dump();
  EXPECT_EQ(mh_test::evaluate(view_,
                              "const outcomes = [];"
                              "for (let i = 0; i < 10; i += 1) globalThis.__moonharborPostClick(" +
                                  click +
                                  ").then("
                                  "  () => outcomes.push('ok'), (e) => outcomes.push(e.message));"
                                  "await new Promise((r) => setTimeout(r, 50));"
                                  "return outcomes;",
                              mh::gtk::kBridgeWorld),
            nlohmann::json(std::vector<std::string>(6, "too many bridge calls at once")).dump());
  mh_test::spin_until([&] { return held.size() == 64; });
  EXPECT_EQ(calls_.back().name, "opener.open_url");
  EXPECT_EQ(calls_.back().origin, kPageOrigin);
  for (auto& reply : held) reply(nlohmann::json(nullptr));
}

TEST_F(BridgePage, TheNativeReaderBoundsWhatWaitsForAnswersItself) {
  // Fails when a web process that posts past the isolated world's limits (one taken over) can make
  // the native side hold any number of messages: past twice the page's bound they are refused
  // before they are read, and answered ones stop counting.
  std::vector<Replier> held;
  respond_ = [&held](const BridgeCall&, Replier reply) { held.push_back(std::move(reply)); };
  const std::string post =
      "const channel = window.webkit.messageHandlers.moonharbor;"
      "const message = JSON.stringify({origin: location.origin, call: '{\"kind\":\"invoke\",\"name\":\"x\"}'});"
      "window.__refused = window.__refused || [];"
      "for (let i = 0; i < COUNT; i += 1) channel.postMessage(message).catch((e) => window.__refused.push(e.message));"
      "return null;";
  const auto posting = [&](int count) {
    std::string script = post;
    script.replace(script.find("COUNT"), 5, std::to_string(count));
    mh_test::evaluate(view_, script, mh::gtk::kBridgeWorld);
  };
  const std::size_t bound = mh::commands::kBridgeMessageLimits.max_in_flight;
  posting(static_cast<int>(bound) + 10);
  mh_test::spin_until([&] { return held.size() == bound; });
  EXPECT_EQ(mh_test::evaluate(view_,
                              "await new Promise((r) => setTimeout(r, 50));"
                              "return window.__refused.filter((e) => e === 'too many bridge calls at once').length;",
                              mh::gtk::kBridgeWorld),
            "10");
  for (auto& reply : held) reply(nlohmann::json(nullptr));
  held.clear();
  posting(1);
  mh_test::spin_until([&] { return held.size() == 1; });
  EXPECT_EQ(held.size(), 1u);
  held.front()(nlohmann::json(nullptr));
}

TEST_F(BridgePage, OpenUrlAndListenAreFacilityCalls) {
  // Fails when the facility calls are not told apart from the program's commands.
  page("await window.moonharbor.openUrl('https://example.test/'); return null;");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].kind, CallKind::Facility);
  EXPECT_EQ(calls_[0].name, "opener.open_url");
  EXPECT_EQ(calls_[0].args, (nlohmann::json{{"url", "https://example.test/"}}));
  listen_in_page("qm-desktop-update");
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].name, "event.listen");
  EXPECT_EQ(calls_[1].args, (nlohmann::json{{"event", "qm-desktop-update"}}));
}

TEST_F(BridgePage, EventPayloadsArriveAsDataAndCannotRunScript) {
  // Fails when event delivery splices the payload into script text.
  listen_in_page("qm-desktop-update");
  const std::vector<std::string> hostile = {
      "\"); globalThis.__pwned = true; (\"",
      "'); globalThis.__pwned = true; ('",
      "</script><script>globalThis.__pwned = true</script>",
      "`${globalThis.__pwned = true}`",
      "line\u2028separator\u2029and \\ backslash\n",
  };
  for (const auto& text : hostile) {
    mh::gtk::deliver_event(view_, "qm-desktop-update", nlohmann::json{{"detail", text}, {"percent", 12.5}});
  }
  const auto got = received();
  ASSERT_EQ(got.size(), hostile.size());
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    EXPECT_EQ(got[i]["event"], "qm-desktop-update");
    EXPECT_EQ(got[i]["payload"], (nlohmann::json{{"detail", hostile[i]}, {"percent", 12.5}}));
  }
  EXPECT_EQ(page("return typeof globalThis.__pwned;"), "\"undefined\"");
  EXPECT_EQ(mh_test::evaluate(view_, "return typeof globalThis.__pwned;", mh::gtk::kBridgeWorld), "\"undefined\"");
}

TEST_F(BridgePage, HostileEventNamesAndInvalidTextAreHarmless) {
  // Fails when an event name escapes its literal, or invalid UTF-8 makes delivery throw.
  listen_in_page("qm-desktop-update");
  mh::gtk::deliver_event(view_, "x\"); globalThis.__pwned = true; (\"", nlohmann::json(1));
  mh::gtk::deliver_event(view_, "qm-desktop-update", nlohmann::json{{"detail", std::string("bad \xff byte")}});
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["payload"]["detail"], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(page("return typeof globalThis.__pwned;"), "\"undefined\"");
}

TEST_F(BridgePage, OnlyListenedEventsReachTheDocument) {
  // Fails when a document that never listened (or stopped) still receives native events.
  EXPECT_EQ(page("window.__raw = 0; document.addEventListener('mh-bridge-event', () => window.__raw++); return 0;"),
            "0");
  mh::gtk::deliver_event(view_, "qm-desktop-update", nlohmann::json{{"state", "downloading"}});
  page("await new Promise((r) => setTimeout(r, 50)); return null;");
  EXPECT_EQ(page("return window.__raw;"), "0");

  listen_in_page("qm-desktop-update");
  mh::gtk::deliver_event(view_, "qm-desktop-update", nlohmann::json{{"state", "downloading"}});
  EXPECT_EQ(received().size(), 1u);
  page("await window.__unlisten(); return null;");
  mh::gtk::deliver_event(view_, "qm-desktop-update", nlohmann::json{{"state", "done"}});
  EXPECT_EQ(received().size(), 1u);
  EXPECT_EQ(page("return window.__raw;"), "1");
}

}  // namespace

MH_GTK_TEST_MAIN()
