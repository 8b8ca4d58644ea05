// The Windows window shell on WebView2: checks for the runtime, runs the UI thread (a COM
// single-threaded apartment with a Win32 message loop), makes the one window (sized for its
// monitor's DPI) and its web view, and is the platform::Shell the core drives. Work from other
// threads reaches the UI thread as a message posted to a message-only window, as the GTK shell
// hops to its main loop. The web view's start (web_view_start.h), its process failures
// (process_failures.h) and its end (ending.h) are decided in their own files; this one carries
// their decisions out.
#include <windows.h>

#include <WebView2.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <moonharbor/build_settings.h>

#include "lib/commands/app_context.h"
#include "lib/commands/bridge_calls.h"
#include "lib/commands/dispatch.h"
#include "lib/nav/guard.h"
#include "lib/nav/launcher_origin.h"
#include "lib/nav/user_activation.h"
#include "lib/runtime/async_runtime.h"
#include "lib/runtime/log.h"
#include "lib/seams/files.h"
#include "lib/seams/process.h"
#include "lib/seams/shell.h"
#include "lib/update/updater.h"
#include "platform/win32/text.h"
#include "platform/win32/webview/com.h"
#include "platform/win32/webview/downloads.h"
#include "platform/win32/webview/ending.h"
#include "platform/win32/webview/environment_options.h"
#include "platform/win32/webview/launcher_response.h"
#include "platform/win32/webview/process_failures.h"
#include "platform/win32/webview/start_failure.h"
#include "platform/win32/webview/web_view_start.h"
#include "platform/win32/webview/webview_loader.h"
#include "platform/win32/webview/window_events.h"
#include "platform/win32/webview/window_placement.h"
#include "platform/win32/webview/wiring.h"
#include "platform/win32/webview_shell.h"
#include "platform/win32/window_icon.h"

namespace mh::win32 {

namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"MoonharborWindow";
constexpr wchar_t kTaskWindowClass[] = L"MoonharborTasks";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
// The downloads' strip at the foot of the window, in logical pixels, and its button's command.
constexpr int kStripHeight = 32;
constexpr int kStripButtonWidth = 72;
constexpr WORD kStripButton = 101;
// The strip's colours follow the launcher's dark theme (ui/styles.css: --panel, --text).
constexpr COLORREF kStripBackground = RGB(0x09, 0x0f, 0x1b);
constexpr COLORREF kStripText = RGB(0xea, 0xf6, 0xff);

// Reads `rgba` as 0xRRGGBBAA and reorders it, since the web view's structure starts with alpha:
// 0x102030ff gives A ff, R 10, G 20, B 30.
COREWEBVIEW2_COLOR web_view_colour(std::uint32_t rgba) {
  return COREWEBVIEW2_COLOR{static_cast<BYTE>(rgba & 0xffu), static_cast<BYTE>(rgba >> 24),
                            static_cast<BYTE>((rgba >> 16) & 0xffu), static_cast<BYTE>((rgba >> 8) & 0xffu)};
}

// Drops the alpha byte, which COLORREF has no use for: 0x102030ff becomes RGB(0x10, 0x20, 0x30).
COLORREF window_colour(std::uint32_t rgba) {
  return RGB((rgba >> 24) & 0xffu, (rgba >> 16) & 0xffu, (rgba >> 8) & 0xffu);
}

// <local application data>\<bundle id>: the web view keeps its profile (local storage included)
// there across restarts.
std::wstring user_data_folder(const std::string& bundle_id) {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) && local)
    folder = std::wstring(local) + L"\\" + widen(bundle_id);
  // Freed whether or not the call succeeded, as the shell function requires. An empty result makes
  // create_window pass null, which leaves the folder to the web view's default.
  if (local) CoTaskMemFree(local);
  return folder;
}

class WebViewShell final : public app::ShellBuilder, public app::SetupHost, public platform::Shell {
 public:
  WebViewShell(WebViewServices services, WebViewLoader loader)
      : services_(std::move(services)), loader_(std::move(loader)) {}

  // These switches are copied or captured when on_controller builds the hooks, so they belong
  // before the window is created.
  void add_url_opener() override { link_clicks_ = true; }
  void add_navigation_guard() override { guard_ = true; }
  void add_commands() override { commands_ = true; }
  void set_setup(app::SetupStep setup) override { setup_ = std::move(setup); }

  std::expected<void, std::string> build(const manifest::AppManifest& manifest) override {
    // Before any window: the taskbar groups this process's windows with the shortcuts of the
    // installers, which carry the same ID (otherwise the web view gives the window one of its own).
    services_.set_taskbar_id(widen(manifest.identity.bundle_id));
    if (!loader_.runtime_present()) {
      services_.show_dialog(kMissingRuntimeTitle, kMissingRuntimeText);
      return std::unexpected(std::string(kMissingRuntimeError));
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
      return std::unexpected("the user interface thread cannot use COM");
    if (!make_task_window()) return std::unexpected("cannot make the window's message target: " + last_error_text());

    manifest_ = &manifest;
    async_.emplace();
    ctx_.emplace(commands::AppContext{*this, services_.opener, services_.files, services_.processes, services_.http,
                                      services_.package_marker, manifest, *async_});
    without_activation_ctx_.emplace(commands::AppContext{*this, without_activation_, services_.files,
                                                         services_.processes, services_.http, services_.package_marker,
                                                         manifest, *async_});
    return {};
  }

  std::expected<int, std::string> run() override {
    // Queued rather than called, so setup runs inside the loop, where a failure can end it through
    // PostQuitMessage and exit() is already accepted.
    post([this] {
      auto done = setup_ ? setup_(*this, *manifest_) : std::expected<void, std::string>{};
      if (!done) fail(done.error());
    });
    loop_running_ = true;
    MSG message{};
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    loop_running_ = false;
    // The wiring's hooks capture this shell, so it is detached before run returns.
    if (wiring_) wiring_->detach();
    // A recorded failure takes precedence over the exit code posted along with it.
    if (setup_error_) return std::unexpected(*setup_error_);
    return static_cast<int>(message.wParam);  // the code PostQuitMessage was given
  }

  std::expected<void, std::string> register_updater(const manifest::UpdateSettings& settings) override {
    // The updater is dropped on return; only an error in building it reaches the caller.
    auto updater = update::build_updater(update::updater_config(settings, manifest_->identity.version), services_.http,
                                         services_.package_marker.package_type());
    if (!updater) return std::unexpected(updater.error());
    return {};
  }

  std::expected<void, std::string> create_window(const manifest::WindowEntry& entry) override {
    if (window_) return std::unexpected("the main window already exists");
    entry_ = entry;
    if (!make_main_window(entry)) return std::unexpected("cannot create the window: " + last_error_text());
    data_folder_ = user_data_folder(manifest_->identity.bundle_id);
    start(nav::launcher_address(entry_.url));
    return {};
  }

  void navigate_main_window(const std::string& url) override {
    post([this, url] {
      if (wiring_) wiring_->navigate(url);
    });
  }

  void emit_event(const std::string& name, const nlohmann::json& payload) override {
    post([this, name, payload] {
      if (wiring_) wiring_->deliver_event(name, payload);
    });
  }

  bool exit(int code) override {
    if (!loop_running_) return false;
    post([this, code] {
      exit_code_ = code;
      // The window's end closes the web view and waits for its browser process (WM_DESTROY).
      if (window_)
        DestroyWindow(window_);
      else if (!ending_)
        PostQuitMessage(code);
    });
    return true;
  }

 private:
  // Runs `task` on the UI thread from its loop, whichever thread asks (a task posted before the
  // loop starts waits in the queue).
  void post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    // Once posted, the box belongs to task_proc. If there is no window or the queue refuses it,
    // the box is freed here and the task is lost without notice.
    if (!task_window_ || !PostMessageW(task_window_, kRunTask, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
  }

  // Runs `task` on the UI thread once `delay` has passed.
  void post_later(std::chrono::milliseconds delay, std::function<void()> task) {
    if (delay.count() <= 0) return post(std::move(task));
    std::thread([this, delay, task = std::move(task)]() mutable {
      std::this_thread::sleep_for(delay);
      post(std::move(task));
    }).detach();
  }

  // Must run on the UI thread, since it quits that thread's loop; run then returns the stored
  // error.
  void fail(const std::string& error) {
    setup_error_ = error;
    PostQuitMessage(app::kFailureExitCode);
  }

  static LRESULT CALLBACK task_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTask) {
      // Takes ownership first, so the box is freed even when the task throws.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      // An exception must not unwind through the system's message dispatch, so a task's failure
      // ends here and the loop goes on.
      try {
        (*task)();
      } catch (...) {
      }
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  bool make_task_window() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = task_proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = kTaskWindowClass;
    // A failed registration is not tested by itself: without the class, the creation below fails
    // too.
    RegisterClassExW(&type);
    // HWND_MESSAGE makes a window that is never shown and receives no broadcasts, only messages
    // sent to it.
    task_window_ = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    return task_window_ != nullptr;
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebViewShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    tell_web_view(self->controller_.get(), message, wparam);
    switch (message) {
      case WM_SIZE:
        self->fit_web_view();
        return 0;
      case WM_PARENTNOTIFY:
        // A click in the web view's window reaches its parents as this, from the system's input:
        // no page can make one. It lets one download start.
        switch (LOWORD(wparam)) {
          case WM_LBUTTONDOWN:
          case WM_MBUTTONDOWN:
          case WM_RBUTTONDOWN:
          case WM_POINTERDOWN:
            self->activation_.note_input(nav::UserActivation::Clock::now());
            break;
          default:
            break;
        }
        return 0;
      case WM_COMMAND:
        if (LOWORD(wparam) == kStripButton && self->downloads_) {
          if (self->downloads_->running() > 0)
            self->downloads_->cancel_running();
          else
            self->downloads_->forget_ended();
        }
        return 0;
      case WM_CTLCOLORSTATIC:
        SetTextColor(reinterpret_cast<HDC>(wparam), kStripText);
        SetBkColor(reinterpret_cast<HDC>(wparam), kStripBackground);
        return reinterpret_cast<LRESULT>(self->strip_brush_);
      case WM_GETMINMAXINFO: {
        const UINT dpi = window_dpi(window);
        const SIZE least =
            framed_size({self->entry_.min_width, self->entry_.min_height}, dpi, frame_at_dpi(kWindowStyle, dpi));
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{least.cx, least.cy};
        return 0;
      }
      case WM_DPICHANGED: {
        // Moved onto a monitor of another scale: the system's rectangle keeps the window's
        // logical size and the pointer's place on it; the web view's new bounds follow WM_SIZE.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_DESTROY:
        // Closing the window ends the client; nothing else does unless an update asks.
        self->window_ = nullptr;
        self->end_web_view();
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  bool make_main_window(const manifest::WindowEntry& entry) {
    background_ = CreateSolidBrush(window_colour(entry.background_rgba));
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hIcon = load_application_icon();
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = background_;
    type.lpszClassName = kWindowClass;
    RegisterClassExW(&type);

    window_ = CreateWindowExW(0, kWindowClass, widen(entry.title).c_str(), kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_) return false;
    make_download_strip();
    // Sized once it exists, for the DPI of the monitor the system put it on.
    const UINT dpi = window_dpi(window_);
    RECT made{};
    GetWindowRect(window_, &made);
    const RECT placed =
        place_window({entry.width, entry.height}, dpi, frame_at_dpi(kWindowStyle, dpi), work_area_of(window_),
                     entry.centered ? std::nullopt : std::optional<POINT>(POINT{made.left, made.top}));
    SetWindowPos(window_, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window_, SW_SHOWDEFAULT);
    UpdateWindow(window_);
    return true;
  }

  void fit_web_view() {
    if (!window_) return;
    RECT client{};
    GetClientRect(window_, &client);
    if (strip_shown_) {
      const int dpi = static_cast<int>(window_dpi(window_));
      const int height = MulDiv(kStripHeight, dpi, 96);
      const int button = MulDiv(kStripButtonWidth, dpi, 96);
      const int gap = MulDiv(6, dpi, 96);
      const LONG width = client.right - client.left;
      client.bottom = std::max(client.top, client.bottom - height);
      MoveWindow(strip_text_, client.left, client.bottom, std::max(0L, width - button - 2 * gap), height, TRUE);
      MoveWindow(strip_button_, std::max(0L, width - button - gap), client.bottom + gap / 2, button, height - gap,
                 TRUE);
    }
    if (controller_) controller_->put_Bounds(client);
  }

  // The downloads' strip: one line of text and a button beside it under the web view, shown while
  // there is a download to tell of; the page cannot draw over it.
  void make_download_strip() {
    strip_brush_ = CreateSolidBrush(kStripBackground);
    strip_text_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS | SS_CENTERIMAGE, 0,
                                  0, 0, 0, window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    strip_button_ = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | BS_PUSHBUTTON, 0, 0, 0, 0, window_,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStripButton)),
                                    GetModuleHandleW(nullptr), nullptr);
  }

  void show_downloads(const std::vector<app::DownloadProgress>& lines, unsigned refused) {
    if (!window_) return;
    const bool running = std::any_of(lines.begin(), lines.end(),
                                     [](const auto& line) { return line.state == app::DownloadState::Running; });
    strip_shown_ = !lines.empty() || refused > 0;
    SetWindowTextW(strip_text_, widen(download_notice_text(lines, refused)).c_str());
    SetWindowTextW(strip_button_,
                   widen(std::string(running ? app::kCancelDownloadLabel : app::kCloseNoticeLabel)).c_str());
    ShowWindow(strip_text_, strip_shown_ ? SW_SHOW : SW_HIDE);
    ShowWindow(strip_button_, strip_shown_ ? SW_SHOW : SW_HIDE);
    fit_web_view();
  }

  // Makes the environment and the controller (tried again while another copy's browser holds
  // the data folder), then opens `address`.
  void start(std::string address) {
    StartSeams seams;
    seams.make_environment = [this](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      return loader_.make_environment(data_folder_, done);
    };
    seams.window = [this] { return window_; };
    seams.later = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      post_later(delay, std::move(task));
    };
    seams.data_folder = data_folder_;
    start_web_view(
        std::move(seams),
        [this, address](Com<ICoreWebView2Environment> environment, Com<ICoreWebView2Controller> controller) {
          on_web_view(std::move(environment), std::move(controller), address);
        },
        [this](const StartVerdict& verdict) { on_start_failed(verdict); });
  }

  HRESULT on_web_view(Com<ICoreWebView2Environment> environment, Com<ICoreWebView2Controller> controller,
                      const std::string& address) {
    environment_ = std::move(environment);
    controller_ = std::move(controller);
    if (auto coloured = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
      coloured->put_DefaultBackgroundColor(web_view_colour(entry_.background_rgba));
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) return web_view_failed(E_NOINTERFACE);

    WebViewHooks hooks;
    hooks.serve = [this](std::string_view uri) { return launcher_response(*manifest_, uri); };
    hooks.dev_tools = build::kAutomation;
    hooks.guard = guard_;
    hooks.official_origins = manifest_->official_origins;
    hooks.follow_up = [this](const nav::NavigationDecision& decision) {
      nav::carry_out_navigation_followups(*this, services_.opener, decision);
    };
    hooks.bridge = [this](const commands::BridgeCall& call, commands::Replier reply) {
      if (call.kind == commands::CallKind::Command && !commands_) {
        reply(std::unexpected(commands::command_not_found(call.name)));
        return;
      }
      // As on Linux: the call is read and checked as ever; only its opening fails without the
      // user's click in the window (WM_PARENTNOTIFY) or a navigation the user started.
      const bool permitted = !commands::hands_off(call) ||
                             nav::hand_off_permitted(call.origin, activation_, nav::UserActivation::Clock::now());
      commands::handle_bridge_call(permitted ? *ctx_ : *without_activation_ctx_, call, std::move(reply));
    };
    hooks.link_clicks = link_clicks_;
    hooks.post_to_ui = [this](std::function<void()> task) { post(std::move(task)); };
    DownloadSeams downloads;
    downloads.take_user_activation = [this] { return activation_.take(nav::UserActivation::Clock::now()); };
    downloads.show = [this](const std::vector<app::DownloadProgress>& lines, unsigned refused) {
      show_downloads(lines, refused);
    };
    downloads_ = std::make_shared<Downloads>(std::move(downloads));
    hooks.downloads = downloads_;
    hooks.user_navigated = [this] { activation_.note_input(nav::UserActivation::Clock::now()); };
    hooks.title = entry_.title;
    hooks.set_title = [this](const std::wstring& title) {
      if (window_) SetWindowTextW(window_, title.c_str());
    };
    wiring_ = std::make_shared<WebViewWiring>(view_.get(), environment_.get(), std::move(hooks));
    // The first document loads once both of its scripts are in place.
    const HRESULT attached = wiring_->attach([this, address](HRESULT scripts) {
      if (FAILED(scripts)) return report(judge_scripts_failure(scripts, window_ != nullptr));
      const HRESULT opened = wiring_ ? wiring_->navigate(address) : S_OK;
      if (FAILED(opened)) web_view_failed(opened);
    });
    if (FAILED(attached)) return web_view_failed(attached);

    EventRegistrationToken token{};
    view_->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { return on_process_failed(args); })
            .get(),
        &token);
    fit_web_view();
    controller_->put_IsVisible(!IsIconic(window_));
    // The window has had the focus since before the view existed: typing reaches the page. A
    // window the user has left meanwhile gets it on its return (WM_ACTIVATE), not now.
    if (GetFocus() == window_) focus_web_view(controller_.get());
    return S_OK;
  }

  // A failure after the controller was made is reported like one before it, from a posted task.
  HRESULT web_view_failed(HRESULT result) {
    report(judge_start_failure(result, window_ != nullptr, false, data_folder_));
    return S_OK;
  }
  void report(StartVerdict verdict) {
    post([this, verdict = std::move(verdict)] { on_start_failed(verdict); });
  }

  // From a posted task, never inside a completion handler: the dialog runs a loop of its own.
  void on_start_failed(const StartVerdict& verdict) {
    if (verdict.outcome == StartOutcome::Report) {
      std::fprintf(stderr, "Moonharbor: the web view could not start: %s\n",
                   error_text(static_cast<unsigned long>(verdict.result)).c_str());
      runtime::log("start", "the web view could not start: " + error_text(static_cast<unsigned long>(verdict.result)));
      services_.show_dialog(kMissingRuntimeTitle, verdict.text);
      setup_error_ = std::string(kStartFailedError);
      exit_code_ = app::kFailureExitCode;
    }
    // A start the user cancelled by closing the window ends as the close does.
    if (window_)
      DestroyWindow(window_);
    else if (!ending_)
      PostQuitMessage(exit_code_);
  }

  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    const ProcessAction action = process_failures_.react(process_failure_of(kind), std::chrono::steady_clock::now());
    // Nothing is done inside the web view's own event: closing or navigating it from there is
    // what its documentation warns against.
    if (action != ProcessAction::None) post([this, action] { carry_out(action); });
    return S_OK;
  }

  void carry_out(ProcessAction action) {
    switch (action) {
      case ProcessAction::Reconnect:
        // The launcher's reconnect route enters nothing by itself.
        if (wiring_) wiring_->navigate(nav::launcher_address(nav::kRouteReconnect));
        break;
      case ProcessAction::Rebuild:
        // The lost browser took the web view with it: a new environment and controller, once.
        if (!window_) break;
        drop_web_view();
        start(nav::launcher_address(nav::kRouteReconnect));
        break;
      case ProcessAction::GiveUp:
        std::fprintf(stderr, "Moonharbor: the web view's browser process ended again\n");
        runtime::log("window", "the web view's browser process ended again");
        drop_web_view();
        services_.show_dialog(kMissingRuntimeTitle, kBrowserLostText);
        exit_code_ = app::kFailureExitCode;
        if (window_) DestroyWindow(window_);
        break;
      case ProcessAction::None:
        break;
    }
  }

  // Lets go of a web view whose browser process is gone.
  void drop_web_view() {
    if (wiring_) wiring_->detach();
    wiring_.reset();
    if (controller_) controller_->Close();
    view_ = {};
    controller_ = {};
    environment_ = {};
  }

  // The window is gone: the web view is closed and the client ends once its browser process has
  // let go of the data folder (a successor started by an update opens the same folder).
  void end_web_view() {
    ending_ = true;
    if (wiring_) wiring_->detach();
    view_ = {};
    close_and_await_browser_exit(
        std::move(controller_), std::move(environment_), kBrowserExitBound,
        [this](std::chrono::milliseconds delay, std::function<void()> task) { post_later(delay, std::move(task)); },
        [this] { PostQuitMessage(exit_code_); });
  }

  WebViewServices services_;
  WebViewLoader loader_;
  bool link_clicks_ = false;
  bool guard_ = false;
  bool commands_ = false;
  app::SetupStep setup_;
  const manifest::AppManifest* manifest_ = nullptr;
  std::optional<runtime::AsyncRuntime> async_;
  std::optional<commands::AppContext> ctx_;
  nav::OpenerWithoutActivation without_activation_;
  std::optional<commands::AppContext> without_activation_ctx_;  // for hand-offs the user did not ask for

  HWND task_window_ = nullptr;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  manifest::WindowEntry entry_{};
  std::wstring data_folder_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  std::shared_ptr<WebViewWiring> wiring_;
  std::shared_ptr<Downloads> downloads_;
  nav::UserActivation activation_;  // the user's clicks and navigations in the window, for hand-offs
  HWND strip_text_ = nullptr;
  HWND strip_button_ = nullptr;
  HBRUSH strip_brush_ = nullptr;
  bool strip_shown_ = false;

  ProcessFailurePolicy process_failures_;

  std::atomic<bool> loop_running_{false};
  bool ending_ = false;  // the window is gone, the end awaits the browser process
  int exit_code_ = 0;    // what closing the window ends the client with
  std::optional<std::string> setup_error_;
};

}  // namespace

WebViewLoader sdk_loader() {
  WebViewLoader loader;
  loader.runtime_present = [] {
    LPWSTR version = nullptr;
    const HRESULT found = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    const bool runtime = SUCCEEDED(found) && version && *version;
    if (version) CoTaskMemFree(version);
    return runtime;
  };
  loader.make_environment = [](const std::wstring& folder,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    auto options = make_environment_options();
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, folder.empty() ? nullptr : folder.c_str(), options.get(),
                                                    done);
  };
  return loader;
}

std::unique_ptr<app::ShellBuilder> make_webview_shell(WebViewServices services, WebViewLoader loader) {
  return std::make_unique<WebViewShell>(std::move(services), std::move(loader));
}

std::unique_ptr<app::ShellBuilder> make_webview_shell(WebViewServices services) {
  return make_webview_shell(std::move(services), sdk_loader());
}

}  // namespace mh::win32
