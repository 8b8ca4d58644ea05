// The Windows window shell on WebView2: checks for the runtime, runs the UI thread (a COM
// single-threaded apartment with a Win32 message loop), makes the one window and its web view,
// and is the platform::Shell the core drives. Work from other threads reaches the UI thread as a
// message posted to a message-only window, as the GTK shell hops to its main loop.
#include <windows.h>

#include <WebView2.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include <moonharbor/build_settings.h>

#include "lib/commands/app_context.h"
#include "lib/commands/bridge_calls.h"
#include "lib/commands/dispatch.h"
#include "lib/nav/launcher_origin.h"
#include "lib/runtime/async_runtime.h"
#include "lib/update/updater.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/win32/text.h"
#include "platform/win32/webview/com.h"
#include "platform/win32/webview/downloads.h"
#include "platform/win32/webview/environment_options.h"
#include "platform/win32/webview/launcher_response.h"
#include "platform/win32/webview/wiring.h"
#include "platform/win32/webview_shell.h"
#include "platform/win32/window_icon.h"

namespace mh::win32 {

namespace {

constexpr UINT kRunTask = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"MoonharborWindow";
constexpr wchar_t kTaskWindowClass[] = L"MoonharborTasks";

COREWEBVIEW2_COLOR web_view_colour(std::uint32_t rgba) {
  return COREWEBVIEW2_COLOR{static_cast<BYTE>(rgba & 0xffu), static_cast<BYTE>(rgba >> 24),
                            static_cast<BYTE>((rgba >> 16) & 0xffu), static_cast<BYTE>((rgba >> 8) & 0xffu)};
}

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
  if (local) CoTaskMemFree(local);
  return folder;
}

class WebViewShell final : public app::ShellBuilder, public app::SetupHost, public platform::Shell {
 public:
  explicit WebViewShell(WebViewServices services) : services_(std::move(services)) {}

  void add_url_opener() override { link_clicks_ = true; }
  void add_navigation_guard() override { guard_ = true; }
  void add_commands() override { commands_ = true; }
  void set_setup(app::SetupStep setup) override { setup_ = std::move(setup); }

  std::expected<void, std::string> build(const manifest::AppManifest& manifest) override {
    LPWSTR version = nullptr;
    const HRESULT found = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    const bool runtime = SUCCEEDED(found) && version && *version;
    if (version) CoTaskMemFree(version);
    if (!runtime) {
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
    return {};
  }

  std::expected<int, std::string> run() override {
    post([this] {
      auto done = setup_ ? setup_(*this, *manifest_) : std::expected<void, std::string>{};
      if (!done) fail(done.error());
    });
    loop_running_ = true;
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    loop_running_ = false;
    if (wiring_) wiring_->detach();
    if (setup_error_) return std::unexpected(*setup_error_);
    return static_cast<int>(message.wParam);  // the code PostQuitMessage was given
  }

  std::expected<void, std::string> register_updater(const manifest::UpdateSettings& settings) override {
    auto updater = update::build_updater(update::updater_config(settings, manifest_->identity.version), services_.http,
                                         services_.package_marker.package_type());
    if (!updater) return std::unexpected(updater.error());
    return {};
  }

  std::expected<void, std::string> create_window(const manifest::WindowEntry& entry) override {
    if (window_) return std::unexpected("the main window already exists");
    entry_ = entry;
    if (!make_main_window(entry)) return std::unexpected("cannot create the window: " + last_error_text());
    const std::wstring data = user_data_folder(manifest_->identity.bundle_id);
    auto options = make_environment_options();
    auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); });
    const HRESULT started = CreateCoreWebView2EnvironmentWithOptions(nullptr, data.empty() ? nullptr : data.c_str(),
                                                                     options.get(), created.get());
    if (FAILED(started)) return std::unexpected("cannot start the web view: " + error_text(started));
    return {};
  }

  void navigate_main_window(const std::string& url) override {
    post([this, url] {
      if (view_) view_->Navigate(widen(url).c_str());
    });
  }

  void emit_event(const std::string& name, const nlohmann::json& payload) override {
    post([this, name, payload] {
      if (wiring_) wiring_->deliver_event(name, payload);
    });
  }

  bool exit(int code) override {
    if (!loop_running_) return false;
    post([code] { PostQuitMessage(code); });
    return true;
  }

 private:
  // Runs `task` on the UI thread from its loop, whichever thread asks (a task posted before the
  // loop starts waits in the queue).
  void post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    if (!task_window_ || !PostMessageW(task_window_, kRunTask, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
  }

  void fail(const std::string& error) {
    setup_error_ = error;
    PostQuitMessage(app::kFailureExitCode);
  }

  static LRESULT CALLBACK task_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTask) {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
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
    RegisterClassExW(&type);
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
    switch (message) {
      case WM_SIZE:
        self->fit_web_view();
        return 0;
      case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const SIZE least = self->outer_size(self->entry_.min_width, self->entry_.min_height);
        limits->ptMinTrackSize = POINT{least.cx, least.cy};
        return 0;
      }
      case WM_DESTROY:
        // Closing the window ends the client; nothing else does unless an update asks.
        if (self->controller_) self->controller_->Close();
        self->window_ = nullptr;
        PostQuitMessage(self->exit_code_);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  // The outer size of a window whose client area is `width` x `height` logical pixels.
  SIZE outer_size(int width, int height) const {
    const UINT dpi = GetDpiForSystem();
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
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

    const SIZE size = outer_size(entry.width, entry.height);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (entry.centered) {
      RECT work{};
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      x = work.left + std::max(0L, (work.right - work.left - size.cx) / 2);
      y = work.top + std::max(0L, (work.bottom - work.top - size.cy) / 2);
    }
    window_ = CreateWindowExW(0, kWindowClass, widen(entry.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, size.cx, size.cy,
                              nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_) return false;
    ShowWindow(window_, SW_SHOWDEFAULT);
    UpdateWindow(window_);
    return true;
  }

  void fit_web_view() {
    if (!controller_ || !window_) return;
    RECT client{};
    GetClientRect(window_, &client);
    controller_->put_Bounds(client);
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) return web_view_failed(result);
    environment_ = Com<ICoreWebView2Environment>::share(environment);
    if (!window_) return S_OK;
    auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT made, ICoreWebView2Controller* controller) { return on_controller(made, controller); });
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_, created.get());
    return FAILED(started) ? web_view_failed(started) : S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) return web_view_failed(result);
    if (!window_) return S_OK;
    controller_ = Com<ICoreWebView2Controller>::share(controller);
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
      commands::handle_bridge_call(*ctx_, call, std::move(reply));
    };
    hooks.link_clicks = link_clicks_;
    hooks.post_to_ui = [this](std::function<void()> task) { post(std::move(task)); };
    hooks.download_path = free_download_path_on_disk;
    wiring_ = std::make_shared<WebViewWiring>(view_.get(), environment_.get(), std::move(hooks));
    // The first document loads once both of its scripts are in place.
    const HRESULT attached = wiring_->attach([this](HRESULT scripts) {
      if (FAILED(scripts))
        web_view_failed(scripts);
      else if (view_)
        view_->Navigate(widen(nav::launcher_address(entry_.url)).c_str());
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
    controller_->put_IsVisible(TRUE);
    return S_OK;
  }

  // A page's process that dies brings the launcher back on its reconnect route, which enters
  // nothing by itself; a lost browser process takes the web view with it and ends the client.
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      if (view_) view_->Navigate(widen(nav::launcher_address(nav::kRouteReconnect)).c_str());
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      std::fprintf(stderr, "Moonharbor: the web view's browser process ended\n");
      exit_code_ = app::kFailureExitCode;
      if (window_) DestroyWindow(window_);
    }
    return S_OK;
  }

  HRESULT web_view_failed(HRESULT result) {
    std::fprintf(stderr, "Moonharbor: the web view could not start: %s\n", error_text(result).c_str());
    services_.show_dialog(kMissingRuntimeTitle, kMissingRuntimeText);
    fail(std::string(kMissingRuntimeError));
    return S_OK;
  }

  WebViewServices services_;
  bool link_clicks_ = false;
  bool guard_ = false;
  bool commands_ = false;
  app::SetupStep setup_;
  const manifest::AppManifest* manifest_ = nullptr;
  std::optional<runtime::AsyncRuntime> async_;
  std::optional<commands::AppContext> ctx_;

  HWND task_window_ = nullptr;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  manifest::WindowEntry entry_{};
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  std::shared_ptr<WebViewWiring> wiring_;

  std::atomic<bool> loop_running_{false};
  int exit_code_ = 0;  // what closing the window ends the client with
  std::optional<std::string> setup_error_;
};

}  // namespace

std::unique_ptr<app::ShellBuilder> make_webview_shell(WebViewServices services) {
  return std::make_unique<WebViewShell>(std::move(services));
}

}  // namespace mh::win32
