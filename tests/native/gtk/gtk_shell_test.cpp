// The GTK shell as the core drives it: the setup step makes the window on the launcher, and
// every platform::Shell method works from a worker thread by hopping to the main loop.
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "../support/fakes.h"
#include "gtk_test_support.h"
#include "launcher_assets.h"
#include "lib/manifest/app_manifest.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"

namespace {

using namespace mh_test;
using namespace std::chrono_literals;

constexpr std::string_view kIndex =
    "<!doctype html><html><head><title>Moonharbor</title><script type=\"module\" src=\"main.js\"></script>"
    "</head><body>launcher</body></html>";
// The launcher's way of following update progress.
constexpr std::string_view kScript =
    "window.__got = [];\n"
    "window.moonharbor.listen('qm-desktop-update', (e) => window.__got.push(e.payload))\n"
    "  .then(() => { window.__listening = true; });\n";

const mh::manifest::AppManifest& test_manifest() {
  static const mh_test::LauncherAssets assets(kIndex, kScript);
  return assets.manifest;
}

class GtkShellRun : public ::testing::Test {
 protected:
  void SetUp() override {
    MH_REQUIRE_DISPLAY();
    files_.exe = "/opt/moonharbor/moonharbor";
    shell_.emplace(mh::gtk::Seams{files_, processes_, http_, marker_}, false);
    shell_->add_url_opener();
    shell_->add_navigation_guard();
    shell_->add_commands();
  }

  // Runs `script` in the page from a worker thread and waits for its value as text.
  std::string page(const std::string& script) {
    std::promise<std::string> result;
    auto future = result.get_future();
    mh::gtk::run_on_main([&] {
      WebKitWebView* view = shell_->main_view();
      if (!view) {
        result.set_value("<no view>");
        return;
      }
      webkit_web_view_evaluate_javascript(
          view, script.c_str(), -1, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* res, gpointer data) {
            auto* out = static_cast<std::promise<std::string>*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            std::string text = "<threw>";
            if (value) {
              gchar* raw = jsc_value_to_string(value);
              text = raw;
              g_free(raw);
              g_object_unref(value);
            }
            g_clear_error(&error);
            out->set_value(text);
          },
          &result);
    });
    if (future.wait_for(5s) != std::future_status::ready) return "<timeout>";
    return future.get();
  }

  bool page_until(const std::string& script, const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (page(script) == expected) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::expected<int, std::string> run_with(std::function<void()> worker) {
    shell_->set_setup(mh::app::run_setup);
    EXPECT_TRUE(shell_->build(test_manifest()).has_value());
    std::thread driver(std::move(worker));
    auto result = shell_->run();
    driver.join();
    return result;
  }

  mh::test::FakeFileSystem files_;
  mh::test::FakeProcesses processes_;
  mh::test::FakeHttp http_;
  mh::test::FakeMarker marker_;
  std::optional<mh::gtk::GtkShell> shell_;
};

TEST_F(GtkShellRun, WindowOpensOnTheLauncherWithTheEntrysSize) {
  // Fails when the setup step's window is not the entry's size or not on the launcher page.
  auto result = run_with([&] {
    EXPECT_TRUE(page_until("String(window.__listening === true)", "true"));
    EXPECT_EQ(page("location.href"), "mh-launcher://localhost/index.html");
    EXPECT_EQ(page("[window.innerWidth, window.innerHeight].join('x')"), "1280x840");
    std::promise<std::string> colour;
    mh::gtk::run_on_main([&] {
      GdkRGBA rgba{};
      webkit_web_view_get_background_color(shell_->main_view(), &rgba);
      gchar* text = gdk_rgba_to_string(&rgba);
      colour.set_value(text);
      g_free(text);
    });
    // The entry's #04070d: a slow start shows the page's own colour.
    EXPECT_EQ(colour.get_future().get(), "rgb(4,7,13)");
    shell_->exit(0);
  });
  EXPECT_EQ(result, 0);
}

TEST_F(GtkShellRun, EventsNavigationAndExitWorkFromAWorkerThread) {
  // Fails when a Shell method called off the main thread touches WebKit there or gets lost.
  auto result = run_with([&] {
    ASSERT_TRUE(page_until("String(window.__listening === true)", "true"));
    shell_->emit_event("qm-desktop-update", nlohmann::json{{"percent", 50}, {"state", "downloading"}});
    EXPECT_TRUE(page_until("JSON.stringify(window.__got)", R"([{"percent":50,"state":"downloading"}])"));

    shell_->navigate_main_window("mh-launcher://localhost/index.html?auto_update=1");
    EXPECT_TRUE(page_until("location.search", "?auto_update=1"));
    EXPECT_TRUE(shell_->exit(7));
  });
  EXPECT_EQ(result, 7);
}

TEST_F(GtkShellRun, SetupFailureEndsTheLoopWithItsText) {
  // Fails when a failing setup step leaves the loop running or loses its error.
  shell_->set_setup([](mh::app::SetupHost&, const mh::manifest::AppManifest&) -> std::expected<void, std::string> {
    return std::unexpected("missing main window config");
  });
  ASSERT_TRUE(shell_->build(test_manifest()).has_value());
  EXPECT_EQ(shell_->run(), (std::expected<int, std::string>(std::unexpected("missing main window config"))));
}

TEST_F(GtkShellRun, UpdaterRegistrationChecksTheSettings) {
  // Fails when a configuration no update run could use passes the setup step unnoticed.
  ASSERT_TRUE(shell_->build(test_manifest()).has_value());
  EXPECT_TRUE(shell_->register_updater(test_manifest().update).has_value());
  EXPECT_FALSE(shell_->register_updater({"", test_manifest().update.public_key}).has_value());
}

TEST(GtkShell, ExitBeforeTheLoopRunsIsReportedUndelivered) {
  // Fails when exit claims success while no loop could end, so the caller would not end itself.
  mh::test::FakeFileSystem files;
  mh::test::FakeProcesses processes;
  mh::test::FakeHttp http;
  mh::test::FakeMarker marker;
  mh::gtk::GtkShell shell({files, processes, http, marker}, false);
  EXPECT_FALSE(shell.exit(3));
}

}  // namespace

int main(int argc, char** argv) { return mh_test::run_gtk_tests_in_own_homes(argc, argv); }
