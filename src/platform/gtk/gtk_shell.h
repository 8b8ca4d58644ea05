#pragma once
// The Linux window shell on GTK 3 and WebKitGTK: assembles the application for start-up, runs
// the loop, creates the one window, and is the platform::Shell the core drives. WebKit and GTK
// are touched on the main thread only; every platform::Shell method may be called from any
// thread and hops to the main loop.
#include <atomic>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/app/startup.h"
#include "lib/commands/app_context.h"
#include "lib/nav/guard.h"
#include "lib/nav/user_activation.h"
#include "lib/runtime/async_runtime.h"
#include "lib/seams/shell.h"
#include "platform/gtk/acceleration_policy.h"
#include "platform/gtk/downloads.h"
#include "platform/gtk/gio_url_opener.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/test_authority.h"

namespace mh::gtk {

// The seams the core works through besides the shell and the opener, which the backend owns.
struct Seams {
  platform::FileSystem& files;
  platform::Processes& processes;
  platform::HttpClient& http;
  const platform::PackageMarker& package_marker;
};

class GtkShell final : public app::ShellBuilder, public app::SetupHost, public platform::Shell {
 public:
  // `automation`: WebKitWebDriver may drive the window (test builds, started with --automation).
  GtkShell(Seams seams, bool automation);
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // app::ShellBuilder
  void add_url_opener() override;
  void add_navigation_guard() override;
  void add_commands() override;
  void set_setup(app::SetupStep setup) override;
  std::expected<void, std::string> build(const manifest::AppManifest& manifest) override;
  std::expected<int, std::string> run() override;

  // app::SetupHost
  std::expected<void, std::string> register_updater(const manifest::UpdateSettings& settings) override;
  std::expected<void, std::string> create_window(const manifest::WindowEntry& entry) override;

  // platform::Shell
  void navigate_main_window(const std::string& url) override;
  void emit_event(const std::string& name, const nlohmann::json& payload) override;
  bool exit(int code) override;
  void release_instance() override;
  void reclaim_instance() override;

  // The window's web view once the setup step has made it; main thread only.
  WebKitWebView* main_view() const { return view_; }

  // The clicks and keys the user made in the window; every hand-off to another program that a
  // page (not the launcher) asks for takes one. Main thread only.
  nav::UserActivation& user_activation() { return activation_; }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_decide_response(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer self);
  nav::NavigationContext navigation_context(bool server_redirect, bool shell_load) const;
  // Starts the decision's follow-ups, its hand-off only as the user's activation permits.
  void carry_out(nav::NavigationDecision verdict, const nav::NavigationContext& context);
  static gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer self);
  void accept_test_gateways(const char* loading_uri);
  void quit_loop(int code);

  Seams seams_;
  bool automation_ = false;
  bool link_clicks_ = false;
  bool guard_ = false;
  bool commands_ = false;
  app::SetupStep setup_;
  const manifest::AppManifest* manifest_ = nullptr;
  GioUrlOpener opener_;
  nav::OpenerWithoutActivation without_activation_;
  std::optional<SingleInstance> instance_;
  std::optional<runtime::AsyncRuntime> async_;  // started by build(), after the side-file clean-up
  std::optional<commands::AppContext> ctx_;
  // The same for a page's hand-off call that no activation of the user's grants.
  std::optional<commands::AppContext> without_activation_ctx_;

  AccelerationPolicy acceleration_ = AccelerationPolicy::EngineDefault;  // probed by build()
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool page_shown_ = false;
  std::string title_;  // the window entry's; a foreign page's host is added to it
  std::unique_ptr<DownloadStrip> downloads_;
  // Addresses of responses the window let become downloads, until their downloads start.
  std::deque<std::string> judged_downloads_;
  // The address of the document the window shows, as of its last committed load.
  std::string shown_document_;
  // The address of the latest load the view's API asked for, as its policy saw it.
  std::string shell_load_;
  // Set once the top-frame content rules are in place; until then the guard acts at its decision.
  bool window_blocker_ready_ = false;
  nav::UserActivation activation_;
  std::optional<guint16> held_key_;                        // the key pressed and not yet released
  std::unique_ptr<LoopbackTestAuthority> test_authority_;  // test builds with a test CA only

  std::atomic<bool> loop_running_{false};
  int exit_code_ = 0;
  std::optional<std::string> setup_error_;
};

}  // namespace mh::gtk
