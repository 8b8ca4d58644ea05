// Stands in for the WebView2 backend so that the Windows executable links, starts, cleans up
// after a portable update and builds its manifest like the real one.
#include <windows.h>

#include <string>

#include "platform/win32/webview_shell.h"

namespace mh::win32 {
namespace {

class MissingRuntimeShell final : public app::ShellBuilder {
public:
  explicit MissingRuntimeShell(WebViewServices services) : services_(std::move(services)) {}

  void add_url_opener() override {}
  void add_navigation_guard(std::string_view) override {}
  void add_commands() override {}
  void set_setup(app::SetupStep) override {}

  std::expected<void, std::string> build(const manifest::AppManifest&) override {
    services_.show_dialog(kMissingRuntimeTitle, kMissingRuntimeText);
    return std::unexpected(std::string(kMissingRuntimeError));
  }

  std::expected<int, std::string> run() override { return std::unexpected(std::string(kMissingRuntimeError)); }

private:
  WebViewServices services_;
};

}  // namespace

void show_message_box(std::wstring_view title, std::wstring_view text) {
  std::wstring title_text(title), body(text);
  MessageBoxW(nullptr, body.c_str(), title_text.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::unique_ptr<app::ShellBuilder> make_webview_shell(WebViewServices services) {
  return std::make_unique<MissingRuntimeShell>(std::move(services));
}

}  // namespace mh::win32
