// The guard's top-frame content rules in a real web view: the window's own navigation to a
// blocked address is stopped before any request and reported as a failed load of the window;
// a frame's navigation to the same address is requested and loads in the frame.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtk_test_support.h"
#include "lib/nav/window_blocker.h"
#include "platform/gtk/window_blocker.h"

namespace {

// The launcher origin's scheme, served here by the test itself so that every request is seen.
constexpr const char* kScheme = "mh-launcher";
constexpr const char* kPage = "mh-launcher://localhost/page.html";
constexpr const char* kReserved = "mh-launcher://localhost/__kiln_launcher?logged_out=1";

struct Served {
  std::vector<std::string> requests;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* served = static_cast<Served*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  served->requests.push_back(uri);
  const std::string body = "<!doctype html><title>" + uri + "</title><body>" + uri + "</body>";
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_strdup(body.c_str()), static_cast<gssize>(body.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), "text/html");
  g_object_unref(stream);
}

class WindowBlocker : public ::testing::Test {
 protected:
  void SetUp() override {
    MH_REQUIRE_DISPLAY();
    store_ = std::filesystem::temp_directory_path() / ("mh-window-blocker-" + std::to_string(getpid()));
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context_, kScheme, serve, &served_, nullptr);
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_, nullptr));
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self) {
                       static_cast<WindowBlocker*>(self)->failed_.push_back(uri ? uri : "");
                       return TRUE;
                     }),
                     this);
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    if (content_) g_object_unref(content_);
    if (context_) g_object_unref(context_);
    std::error_code ignored;
    std::filesystem::remove_all(store_, ignored);
    mh::gtk::remove_temporary_rule_store();
  }

  bool install(std::vector<std::string> stores = {}) {
    if (stores.empty()) stores.push_back(store_.string());
    bool ready = false;
    mh::gtk::install_window_blocker(content_, mh::nav::window_blocker_rules({}), std::move(stores),
                                    [&ready] { ready = true; });
    return mh_test::spin_until([&] { return ready; });
  }

  // The window's own navigation to a reserved path is stopped before its request and reported.
  void expect_window_blocked() {
    open(kPage);
    mh_test::evaluate(view_, std::string("location.href = '") + kReserved + "'; return null;");
    ASSERT_TRUE(mh_test::spin_until([&] { return !failed_.empty(); }));
    EXPECT_THAT(failed_, ::testing::ElementsAre(kReserved));
    EXPECT_FALSE(served(kReserved));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), kPage);
  }

  void open(const std::string& url) {
    webkit_web_view_load_uri(view_, url.c_str());
    mh_test::wait_for_load(view_);
  }

  bool served(const std::string& uri) const {
    return std::find(served_.requests.begin(), served_.requests.end(), uri) != served_.requests.end();
  }

  std::filesystem::path store_;
  Served served_;
  std::vector<std::string> failed_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

TEST_F(WindowBlocker, StopsTheWindowsOwnLoadBeforeAnyRequestAndReportsIt) {
  // Fails when the window's page can load a reserved path from its server (the guard would then
  // never act on it), or the stopped load is not reported to the window.
  ASSERT_TRUE(install());
  expect_window_blocked();
}

TEST_F(WindowBlocker, RulesHoldWhateverTheCacheFolderAllows) {
  // Fails when a cache folder that cannot be written (a file in its place, as on a read-only or
  // full disk) leaves the window without rules, so that the shell can no longer tell frames.
  std::filesystem::create_directories(store_);
  const std::filesystem::path taken = store_ / "content-rules";
  {
    std::ofstream(taken) << "not a folder";
  }
  ASSERT_TRUE(install({taken.string(), (store_ / "elsewhere").string()}));
  EXPECT_TRUE(std::filesystem::is_directory(store_ / "elsewhere"));
  expect_window_blocked();
}

std::vector<std::filesystem::path> temporary_rule_stores() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (entry.path().filename().string().starts_with("moonharbor-rules-")) found.push_back(entry.path());
  return found;
}

TEST_F(WindowBlocker, APrivateTemporaryFolderIsTheLastResortAndIsRemoved) {
  // Fails when no folder given can be written and the rules are then dropped, or when the
  // temporary folder they were stored in outlives the client.
  std::filesystem::create_directories(store_);
  const std::filesystem::path taken = store_ / "content-rules";
  {
    std::ofstream(taken) << "not a folder";
  }
  const auto before = temporary_rule_stores();
  ASSERT_TRUE(install({taken.string()}));
  std::vector<std::filesystem::path> made;
  for (const auto& path : temporary_rule_stores())
    if (std::ranges::find(before, path) == before.end()) made.push_back(path);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(std::filesystem::status(made[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  expect_window_blocked();
  mh::gtk::remove_temporary_rule_store();
  EXPECT_FALSE(std::filesystem::exists(made[0]));
}

TEST_F(WindowBlocker, LetsAFrameLoadTheSameAddress) {
  // Fails when a frame's navigation to a reserved path is stopped or reported as the window's:
  // the shell would then act for the frame.
  ASSERT_TRUE(install());
  open(kPage);
  mh_test::evaluate(view_, std::string("const f = document.createElement('iframe'); f.src = '") + kReserved +
                               "'; document.body.appendChild(f); return null;");
  ASSERT_TRUE(mh_test::spin_until([&] { return served(kReserved); }));
  mh_test::spin_until([] { return false; }, std::chrono::milliseconds{300});
  EXPECT_TRUE(failed_.empty());
}

TEST_F(WindowBlocker, LetsTheWindowsPageFetchFromABlockedAddress) {
  // Fails when the rules stop what the window's page requests, not only where the window goes:
  // the launcher's release catalogue lives under /downloads/, which the window may not open.
  ASSERT_TRUE(install());
  open(kPage);
  const std::string catalogue = "mh-launcher://localhost/downloads/api/releases";
  mh_test::evaluate(view_,
                    "fetch('" + catalogue + "').catch(() => {}); new Image().src = '" + kReserved + "'; return null;");
  ASSERT_TRUE(mh_test::spin_until([&] { return served(catalogue) && served(kReserved); }));
  EXPECT_TRUE(failed_.empty());
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view_)), kPage);
}

TEST_F(WindowBlocker, RulesThatDoNotCompileLeaveTheWindowAlone) {
  // Fails when a broken rule list reports itself ready (the guard would stop acting at its
  // decision with nothing blocking the window's loads) or blocks anything.
  bool ready = false;
  mh::gtk::install_window_blocker(content_, "[{\"trigger\": {}}]", {store_.string()}, [&ready] { ready = true; });
  mh_test::spin_until([] { return false; }, std::chrono::milliseconds{500});
  EXPECT_FALSE(ready);
  open(kPage);
  mh_test::evaluate(view_, std::string("location.href = '") + kReserved + "'; return null;");
  ASSERT_TRUE(mh_test::spin_until([&] { return served(kReserved); }));
  EXPECT_TRUE(failed_.empty());
}

}  // namespace

MH_GTK_TEST_MAIN()
