#include "platform/win32/url_opener.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/text.h"

namespace mh::win32 {
namespace {

class ShellExecuteOpener final : public platform::UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& uri) override {
    // The shell's handlers may be COM objects: each calling thread gets its own apartment for the
    // call (a worker of the async run time has none).
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring address = widen(uri);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error dialog of the shell's own: the caller reports the failure in its own words.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    bool opened = ShellExecuteExW(&info);
    DWORD error = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!opened) return std::unexpected(error_text(error));
    return {};
  }
};

}  // namespace

platform::UrlOpener& shell_execute_url_opener() {
  static ShellExecuteOpener opener;
  return opener;
}

}  // namespace mh::win32
