#include "platform/win32/webview/ending.h"

#include <memory>

namespace mh::win32 {

void close_and_await_browser_exit(Com<ICoreWebView2Controller> controller, Com<ICoreWebView2Environment> environment,
                                  std::chrono::milliseconds bound, const RunLater& later, std::function<void()> ended) {
  auto once = std::make_shared<std::function<void()>>(std::move(ended));
  auto end = [once] {
    if (!*once) return;
    auto run = std::move(*once);
    *once = nullptr;
    run();
  };
  // Listening starts before the close, so an exit that follows it at once is not missed.
  auto watched = environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
  if (watched) {
    EventRegistrationToken token{};
    if (FAILED(watched->add_BrowserProcessExited(
            make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
                IID_ICoreWebView2BrowserProcessExitedEventHandler,
                [end](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                  end();
                  return S_OK;
                })
                .get(),
            &token)))
      watched = {};
  }
  if (controller) controller->Close();
  // The environment is kept until the wait is over: its event is the one awaited.
  later(watched ? bound : std::chrono::milliseconds(0), [end, environment] {
    (void)environment;
    end();
  });
}

}  // namespace mh::win32
