#pragma once
// The Windows window shell (WebView2) as start-up assembles it (webview/webview_shell.cpp). On a
// machine without the WebView2 runtime, and in a build without the WebView2 SDK
// (webview_stub.cpp), it tells the user that the runtime is missing and start-up ends with an
// error.
#include <functional>
#include <memory>
#include <string_view>

#include "lib/app/startup.h"

namespace mh::platform {
class FileSystem;
class Processes;
class UrlOpener;
class HttpClient;
class PackageMarker;
}  // namespace mh::platform

namespace mh::win32 {

// The dialog in which the shell tells the user something before (or instead of) its window.
using ShowDialog = std::function<void(std::wstring_view title, std::wstring_view text)>;

// A message box owned by no window (MessageBoxW).
void show_message_box(std::wstring_view title, std::wstring_view text);

// Gives the process its application user model ID (SetCurrentProcessExplicitAppUserModelID),
// which the taskbar groups its windows and pinned shortcuts by.
using SetTaskbarId = std::function<void(std::wstring_view id)>;
void set_process_taskbar_id(std::wstring_view id);

inline constexpr std::wstring_view kMissingRuntimeTitle = L"Moonharbor";
inline constexpr std::wstring_view kMissingRuntimeText =
    L"Không tìm thấy Microsoft Edge WebView2 Runtime trên máy này. Hãy cài đặt WebView2 Runtime rồi mở lại "
    L"Moonharbor.";
// The error start-up reports after the dialog (standard error only).
inline constexpr std::string_view kMissingRuntimeError = "the WebView2 runtime is missing";

struct WebViewServices {
  platform::FileSystem& files;
  platform::Processes& processes;
  platform::UrlOpener& opener;
  platform::HttpClient& http;
  const platform::PackageMarker& package_marker;
  ShowDialog show_dialog = show_message_box;
  SetTaskbarId set_taskbar_id = set_process_taskbar_id;
};

std::unique_ptr<app::ShellBuilder> make_webview_shell(WebViewServices services);

}  // namespace mh::win32
