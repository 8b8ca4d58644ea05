#include "platform/gtk/gtk_shell.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "lib/app/downloads.h"
#include "lib/app/responses.h"
#include "lib/app/window_title.h"
#include "lib/commands/bridge_calls.h"
#include "lib/commands/dispatch.h"
#include "lib/nav/guard.h"
#include "lib/nav/launcher_origin.h"
#include "lib/nav/window_blocker.h"
#include "lib/runtime/log.h"
#include "lib/seams/files.h"
#include "lib/seams/process.h"
#include "lib/update/updater.h"
#include "moonharbor/build_settings.h"
#include "platform/gtk/accessibility_bridge.h"
#include "platform/gtk/asset_scheme.h"
#include "platform/gtk/bridge.h"
#include "platform/gtk/downloads.h"
#include "platform/gtk/graphics_probe.h"
#include "platform/gtk/history.h"
#include "platform/gtk/load_failure.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/test_authority.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/window_blocker.h"
#include "platform/gtk/window_look.h"

namespace mh::gtk {

namespace {

// Must equal the browserName a WebDriver session asks for.
constexpr const char* kAutomationApplicationName = "moonharbor";

constexpr const char* kRuntimeMissingText =
    "Không khởi động được thành phần hiển thị web (WebKitGTK 4.1). Hãy cài đặt hoặc cài lại gói "
    "libwebkit2gtk-4.1-0 rồi mở lại Moonharbor.";

bool attachment_header(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return disposition && app::is_attachment(disposition);
}

template <typename F>
void guarded(F&& body) {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

GtkShell::GtkShell(Seams seams, bool automation) : seams_(seams), automation_(build::kAutomation && automation) {}

void GtkShell::add_url_opener() { link_clicks_ = true; }
void GtkShell::add_navigation_guard() { guard_ = true; }
void GtkShell::add_commands() { commands_ = true; }
void GtkShell::set_setup(app::SetupStep setup) { setup_ = std::move(setup); }

std::expected<void, std::string> GtkShell::build(const manifest::AppManifest& manifest) {
  // The window's class (WM_CLASS, the Wayland application id) is the application identifier, as
  // the desktop entry's name and StartupWMClass are, so the desktop matches window and entry.
  const std::string& id = manifest.identity.bundle_id;
  if (!id.empty()) g_set_prgname(id.c_str());
  prepare_accessibility_bridge();
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected("cannot open a window: no display is available (set DISPLAY or WAYLAND_DISPLAY)");
  if (!id.empty()) {
    gdk_set_program_class(id.c_str());
    gtk_window_set_default_icon_name(id.c_str());
  }

  manifest_ = &manifest;
  instance_.emplace(id);
  // A later start only hands over to the running client (see run()); it builds nothing.
  if (instance_->role() == InstanceRole::Secondary) return {};
  instance_->on_activate([this] {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  });

  // Before the worker threads start: building the web context may switch an engine setting in the
  // environment for a moment (web_context.cpp), which no other thread should be reading then.
  acceleration_ = probe_acceleration_policy(gdk_display_get_default());
  WebContextOptions options;
  options.bundle_id = manifest.identity.bundle_id;
  options.automation = automation_;
  options.composites = acceleration_ != AccelerationPolicy::Never;
  web_context_ = create_web_context(
      options, [&manifest](std::string_view uri) { return manifest::launcher_reply(manifest, uri); });

  try {
    async_.emplace();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("cannot start the worker threads: ") + error.what());
  }
  ctx_.emplace(commands::AppContext{*this, opener_, seams_.files, seams_.processes, seams_.http, seams_.package_marker,
                                    manifest, *async_});
  without_activation_ctx_.emplace(commands::AppContext{*this, without_activation_, seams_.files, seams_.processes,
                                                       seams_.http, seams_.package_marker, manifest, *async_});

  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);
  // Every build with a test CA trusts it in the window too, automation or not: a rehearsal of a
  // release runs the window as a user does. A published release has none.
  if (!build::kTestCaFile.empty()) test_authority_ = LoopbackTestAuthority::load(std::string(build::kTestCaFile));
  if (automation_) g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);

  content_ = webkit_user_content_manager_new();
  install_bridge(
      content_,
      [this](const commands::BridgeCall& call, commands::Replier reply) {
        if (call.kind == commands::CallKind::Command && !commands_) {
          reply(std::unexpected(commands::command_not_found(call.name)));
          return;
        }
        // The call is read and checked as ever; only its opening fails without the user's
        // activation, with its own text.
        const bool permitted = !commands::hands_off(call) ||
                               nav::hand_off_permitted(call.origin, activation_, nav::UserActivation::Clock::now());
        commands::handle_bridge_call(permitted ? *ctx_ : *without_activation_ctx_, call, std::move(reply));
      },
      link_clicks_);
  if (guard_) {
    // The cache folder first; where it cannot be written, the user's runtime folder (kept in
    // memory), then a private temporary one: the rules hold whatever the cache folder allows.
    std::vector<std::string> stores;
    if (!id.empty()) {
      stores.push_back(data_directories(id).cache + "/content-rules");
      stores.push_back(std::string(g_get_user_runtime_dir()) + "/" + id + "/content-rules");
    }
    install_window_blocker(content_, nav::window_blocker_rules(manifest.official_origins), std::move(stores),
                           [this] { window_blocker_ready_ = true; });
  }
  return {};
}

std::expected<int, std::string> GtkShell::run() {
  if (instance_ && instance_->role() == InstanceRole::Secondary) {
    instance_->activate_primary();
    return 0;
  }
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        guarded([self] {
          auto done = self->setup_ ? self->setup_(*self, *self->manifest_) : std::expected<void, std::string>{};
          if (!done) {
            self->setup_error_ = done.error();
            self->quit_loop(app::kFailureExitCode);
          }
        });
        return G_SOURCE_REMOVE;
      },
      this);
  loop_running_ = true;
  {
    MainLoopRun marked;
    gtk_main();
  }
  loop_running_ = false;
  remove_temporary_rule_store();
  if (setup_error_) return std::unexpected(*setup_error_);
  return exit_code_;
}

std::expected<void, std::string> GtkShell::register_updater(const manifest::UpdateSettings& settings) {
  // Each update run builds its updater from the manifest; registering checks once that one can be
  // built from these settings, so a broken configuration stops start-up instead of every update.
  auto updater = update::build_updater(update::updater_config(settings, manifest_->identity.version), seams_.http,
                                       seams_.package_marker.package_type());
  if (!updater) return std::unexpected(updater.error());
  return {};
}

std::expected<void, std::string> GtkShell::create_window(const manifest::WindowEntry& entry) {
  if (window_) return std::unexpected("the main window already exists");
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  apply_acceleration_policy(webkit_web_view_get_settings(view_), acceleration_);

  if (guard_) {
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_response), this);
  // Input events come from the display server to the widget: a page's script cannot make one.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_user_input), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(on_user_input), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(on_user_input), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  recover_failed_official_loads(view_, manifest_->official_origins);
  keep_history_to_the_launcher(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  if (test_authority_) g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  // The load starts the web and network processes, which take a while to come up: the window is
  // built meanwhile. Nothing the load reports can arrive before this returns to the main loop.
  webkit_web_view_load_uri(view_, nav::launcher_address(entry.url).c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  apply_window_entry(GTK_WINDOW(window_), view_, entry);
  // Only the user closes the main window. The view's "close" (a page's window.close(), which any
  // page entered with one history entry may call) is left unanswered, so the window stays.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                     shell->quit_loop(0);
                   }),
                   this);

  title_ = entry.title;
  // The downloads' strip sits under the page, outside anything the page can draw on.
  downloads_ = std::make_unique<DownloadStrip>();
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(column), downloads_->widget(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  gtk_widget_show_all(window_);
  return {};
}

void GtkShell::navigate_main_window(const std::string& url) {
  run_on_main([this, url] {
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
  });
}

void GtkShell::emit_event(const std::string& name, const nlohmann::json& payload) {
  run_on_main([this, name, payload] {
    if (view_) deliver_event(view_, name, payload);
  });
}

bool GtkShell::exit(int code) {
  if (!loop_running_) return false;
  run_on_main([this, code] { quit_loop(code); });
  return true;
}

void GtkShell::release_instance() {
  if (instance_) instance_->release();
}

void GtkShell::reclaim_instance() {
  if (instance_) instance_->reclaim();
}

void GtkShell::quit_loop(int code) {
  if (!loop_running_) return;
  exit_code_ = code;
  loop_running_ = false;
  gtk_main_quit();
}

gboolean GtkShell::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* self = static_cast<GtkShell*>(data);
  bool decided = false;
  guarded([&] {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* request_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view uri = request_uri ? request_uri : "";
    const bool redirect = webkit_navigation_action_is_redirect(action);
    // A navigation a click or key started (in the window or one of its frames: the page cannot
    // claim one) is the user's activation too, as an input event is.
    if (webkit_navigation_action_is_user_gesture(action))
      self->activation_.note_gesture(nav::UserActivation::Clock::now());
    // A load the view was asked for through its API (webkit_web_view_load_uri: the shell's own,
    // or the automation's in test builds) is the view's active address before its policy is
    // asked; a page's navigation becomes so only once it starts, after this decision, and a
    // server's redirect is told apart by the action itself.
    const char* active = webkit_web_view_get_uri(view);
    const bool shell_load = !redirect && active && uri == active;
    if (shell_load) self->shell_load_ = uri;
    const auto context = self->navigation_context(redirect, shell_load);
    auto verdict = nav::decide_navigation(uri, context);
    if (verdict.allow) return;
    if (verdict.window_only) {
      if (self->window_blocker_ready_) {
        // The web view does not say which frame navigates. A frame's navigation loads (or fails)
        // as it asks; the window's own is stopped in the top frame before any request, and
        // on_load_failed acts on it. Only for a redirect of the window's own load has the web
        // view already taken the new address as its own, so that one is told apart here.
        if (!redirect || !active || uri != active) return;
      } else {
        verdict = nav::without_frame_rules(std::move(verdict), context);
      }
    }
    webkit_policy_decision_ignore(decision);
    decided = true;
    self->carry_out(verdict, context);
  });
  return decided;
}

nav::NavigationContext GtkShell::navigation_context(bool server_redirect, bool shell_load) const {
  return {.shown_document = shown_document_,
          .official_origins = manifest_->official_origins,
          .server_redirect = server_redirect,
          .shell_load = shell_load};
}

void GtkShell::carry_out(nav::NavigationDecision verdict, const nav::NavigationContext& context) {
  nav::gate_hand_off(verdict, context, activation_, nav::UserActivation::Clock::now());
  nav::carry_out_navigation_followups(*this, opener_, verdict);
}

gboolean GtkShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  // Reported for the window's own page only. A load that something else stopped (a newer
  // navigation, the stop button) was not refused by the blocker or the web view, and asks nothing.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  auto* self = static_cast<GtkShell*>(data);
  bool handled = false;
  guarded([&] {
    const std::string_view uri = failing_uri ? failing_uri : "";
    const auto context = self->navigation_context(false, !self->shell_load_.empty() && uri == self->shell_load_);
    self->shell_load_.clear();
    const auto verdict = nav::decide_navigation(uri, context);
    if (!verdict.window_only) return;
    // The window stays on its page instead of an error page, and the guard's action follows.
    handled = true;
    self->carry_out(verdict, context);
  });
  return handled;
}

gboolean GtkShell::on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event->type == GDK_KEY_RELEASE) {
    if (self->held_key_ == event->key.hardware_keycode) self->held_key_.reset();
    return FALSE;
  }
  if (event->type == GDK_KEY_PRESS) {
    // A modifier alone (Shift held for a shortcut) is no request of the user's, and a key held
    // down repeats its press without the user pressing again.
    if (event->key.is_modifier || self->held_key_ == event->key.hardware_keycode) return FALSE;
    self->held_key_ = event->key.hardware_keycode;
  }
  self->activation_.note_input(nav::UserActivation::Clock::now());
  return FALSE;  // the page gets the event as ever
}

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!self->downloads_) {
    webkit_download_cancel(download);
    return;
  }
  // A download from a response was judged for its frame in on_decide_response; any other was
  // started by a page or frame the web view does not name, and must show it is the window page's.
  WebKitURIRequest* request = webkit_download_get_request(download);
  const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  const auto judged = std::find(self->judged_downloads_.begin(), self->judged_downloads_.end(), uri);
  bool known = judged != self->judged_downloads_.end();
  if (known) {
    self->judged_downloads_.erase(judged);
  } else {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    known = app::started_by_window_page(uri, referer ? std::optional<std::string_view>(referer) : std::nullopt,
                                        self->shown_document_);
  }
  // Each click or key in the window lets one download start, and only a few run at once: a page
  // cannot fill the folder (or the disk) on its own.
  const bool asked = known && self->activation_.take(nav::UserActivation::Clock::now());
  if (app::admit_download(asked, self->downloads_->running()) == app::DownloadStart::Start)
    self->downloads_->follow(download);
  else
    self->downloads_->refuse(download);
}

gboolean GtkShell::on_decide_response(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<GtkShell*>(data);
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const char* uri = webkit_uri_response_get_uri(response);
  const app::NavigationResponse facts{
      .main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response_decision) != FALSE,
      .uri = uri ? uri : "",
      .web_view_shows_type = webkit_response_policy_decision_is_mime_type_supported(response_decision) != FALSE,
      .status = webkit_uri_response_get_status_code(response),
      .attachment = attachment_header(response),
      .window_document = self->shown_document_};
  const auto treatment = app::treat_response(facts);
  if (treatment != app::ResponseTreatment::Refuse && app::becomes_download(facts)) {
    // The download this starts has passed the frame rule; a few are remembered until they start.
    constexpr std::size_t kJudgedKept = 16;
    if (self->judged_downloads_.size() >= kJudgedKept) self->judged_downloads_.pop_front();
    self->judged_downloads_.push_back(std::string(facts.uri));
  }
  switch (treatment) {
    case app::ResponseTreatment::Download:
      webkit_policy_decision_download(decision);
      return TRUE;
    case app::ResponseTreatment::Refuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case app::ResponseTreatment::WebViewDefault:
      break;
  }
  return FALSE;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationApplicationName);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* GtkShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // A session may arrive before the setup step has made the window; let the loop get there.
  for (int i = 0; !self->view_ && self->loop_running_ && i < 1000; ++i) g_main_context_iteration(nullptr, TRUE);
  return self->view_;
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    self->shown_document_ = uri ? uri : "";
    self->shell_load_.clear();
    if (self->window_)
      gtk_window_set_title(
          GTK_WINDOW(self->window_),
          app::window_title(self->title_, self->shown_document_, self->manifest_->official_origins).c_str());
  }
  if (event == WEBKIT_LOAD_FINISHED) self->page_shown_ = true;
  if (event == WEBKIT_LOAD_STARTED) self->accept_test_gateways(webkit_web_view_get_uri(view));
}

void GtkShell::accept_test_gateways(const char* loading_uri) {
  // The launcher's first probe of an official gateway must already pass, and nothing would
  // retry it: so its certificate is fetched before the launcher page (served from this thread)
  // can run.
  if (!test_authority_ || !loading_uri || !std::string_view(loading_uri).starts_with(nav::kLauncherOrigin)) return;
  guarded([this] {
    for (const auto& origin : manifest_->official_origins) test_authority_->accept_server(web_context_, origin);
  });
}

gboolean GtkShell::on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                                 GTlsCertificateFlags, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  bool accepted = false;
  guarded([&] {
    GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
    const std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    if (uri) g_uri_unref(uri);
    accepted = self->test_authority_->accept(self->web_context_, certificate, host);
  });
  if (!accepted) return FALSE;
  webkit_web_view_load_uri(view, failing_uri);  // again, now that the certificate passes
  return TRUE;
}

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Once a page has shown, the runtime works: a later crash (or the engine's memory limit) would
  // leave a blank window, so bring the launcher back on its reconnect route, which enters
  // nothing by itself. A second crash before that page has loaded falls through to the
  // runtime-missing path below instead of looping.
  if (self->page_shown_) {
    self->page_shown_ = false;
    runtime::log("window", "the web process ended, the launcher reconnects");
    webkit_web_view_load_uri(self->view_, nav::launcher_address(nav::kRouteReconnect).c_str());
    return;
  }
  if (reason != WEBKIT_WEB_PROCESS_CRASHED) return;
  std::fprintf(stderr, "Moonharbor: %s\n", kRuntimeMissingText);
  if (!self->automation_ && self->window_) {
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(self->window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", kRuntimeMissingText);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }
  self->setup_error_ = "the web view runtime could not start";
  self->quit_loop(app::kFailureExitCode);
}

}  // namespace mh::gtk
