// The window shell of a build without the WebView2 SDK (no .NET SDK to restore it): the
// executable links, starts, cleans up after a portable update and builds its manifest like the
// real one, then tells the user that the web view is missing, as the real one does on a machine
// without the runtime.
#include <windows.h>

#include <string>

#include "lib/manifest/app_manifest.h"
#include "platform/win32/text.h"
#include "platform/win32/webview_shell.h"

namespace mh::win32 {
namespace {

class MissingRuntimeShell final : public app::ShellBuilder {
 public:
  explicit MissingRuntimeShell(WebViewServices services) : services_(std::move(services)) {}

  void add_url_opener() override {}
  void add_navigation_guard() override {}
  void add_commands() override {}
  void set_setup(app::SetupStep) override {}

  std::expected<void, std::string> build(const manifest::AppManifest& manifest) override {
    services_.set_taskbar_id(widen(manifest.identity.bundle_id));  // the dialog's taskbar button too
    services_.show_dialog(kMissingRuntimeTitle, kMissingRuntimeText);
    return std::unexpected(std::string(kMissingRuntimeError));
  }

  std::expected<int, std::string> run() override { return std::unexpected(std::string(kMissingRuntimeError)); }

 private:
  WebViewServices services_;
};

}  // namespace

std::unique_ptr<app::ShellBuilder> make_webview_shell(WebViewServices services) {
  return std::make_unique<MissingRuntimeShell>(std::move(services));
}

}  // namespace mh::win32
