/*
 * Chains the two asynchronous steps of a start: attempt asks for an environment, on_environment
 * for a controller, and on_controller hands both to ready_. A failure at either step goes to
 * settle, which schedules another attempt or passes the verdict to failed_.
 */
#include "platform/win32/webview/web_view_start.h"

namespace mh::win32 {

namespace {

class WebViewStart : public std::enable_shared_from_this<WebViewStart> {
 public:
  WebViewStart(StartSeams seams, StartReady ready, StartFailed failed)
      : seams_(std::move(seams)), ready_(std::move(ready)), failed_(std::move(failed)) {}

  void attempt() {
    ++tries_;
    auto created = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [self = shared_from_this()](HRESULT result, ICoreWebView2Environment* environment) {
          self->on_environment(result, environment);
          return S_OK;
        });
    const HRESULT started = seams_.make_environment(created.get());
    if (FAILED(started)) settle(started);
  }

 private:
  void on_environment(HRESULT result, ICoreWebView2Environment* made) {
    // Success without an object is turned into a failure, so null is never used below.
    if (SUCCEEDED(result) && !made) result = E_POINTER;
    if (FAILED(result)) return settle(result);
    const HWND window = seams_.window();
    // judge_start_failure turns E_ABORT into a Silent verdict, so a closed window brings no
    // dialog.
    if (!window) return settle(E_ABORT);
    auto environment = Com<ICoreWebView2Environment>::share(made);
    auto created = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [self = shared_from_this(), environment](HRESULT result, ICoreWebView2Controller* controller) {
          self->on_controller(result, environment, controller);
          return S_OK;
        });
    const HRESULT started = environment->CreateCoreWebView2Controller(window, created.get());
    if (FAILED(started)) settle(started);
  }

  void on_controller(HRESULT result, const Com<ICoreWebView2Environment>& environment, ICoreWebView2Controller* made) {
    if (SUCCEEDED(result) && !made) result = E_POINTER;
    if (FAILED(result)) return settle(result);
    auto controller = Com<ICoreWebView2Controller>::share(made);
    // The window can go while the controller is being made, so it is checked again.
    if (!seams_.window()) {
      controller->Close();
      return settle(E_ABORT);
    }
    ready_(environment, std::move(controller));
  }

  void settle(HRESULT result) {
    // The first failure has tries_ at 1 and waits 100 ms; the ninth gets no delay, so a folder
    // still busy is then reported.
    const auto delay = start_retry_delay(tries_);
    auto verdict = judge_start_failure(result, seams_.window() != nullptr, delay.has_value(), seams_.data_folder);
    auto self = shared_from_this();
    if (verdict.outcome == StartOutcome::Retry) {
      seams_.later(*delay, [self] { self->attempt(); });  // a fresh environment, as the SDK asks
      return;
    }
    seams_.later(std::chrono::milliseconds(0), [self, verdict = std::move(verdict)] { self->failed_(verdict); });
  }

  StartSeams seams_;
  StartReady ready_;
  StartFailed failed_;
  int tries_ = 0;
};

}  // namespace

void start_web_view(StartSeams seams, StartReady ready, StartFailed failed) {
  // The shared pointer must exist before attempt runs, since shared_from_this needs an owner.
  std::make_shared<WebViewStart>(std::move(seams), std::move(ready), std::move(failed))->attempt();
}

}  // namespace mh::win32
