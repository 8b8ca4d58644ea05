#include "platform/win32/webview/start_failure.h"

#include <array>
#include <cwchar>

#include "platform/win32/webview_shell.h"

namespace mh::win32 {

namespace {

void replace_all(std::wstring& text, std::wstring_view mark, std::wstring_view value) {
  for (auto at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
}

}  // namespace

std::wstring fill_start_text(std::wstring_view text, HRESULT result, std::wstring_view data_folder) {
  wchar_t code[16]{};
  std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(result));
  std::wstring filled(text);
  replace_all(filled, L"{code}", code);
  replace_all(filled, L"{folder}", data_folder);
  return filled;
}

StartVerdict judge_start_failure(HRESULT result, bool window_open, bool may_retry, std::wstring_view data_folder) {
  // The window went before the web view was made (closing it mid-start aborts the creation):
  // the user is leaving, nothing is wrong.
  if (result == E_ABORT || !window_open) return {StartOutcome::Silent, {}, result};
  std::wstring_view text;
  switch (result) {
    // Another copy's browser process still holds the data folder (it is ending, or it runs with
    // other options): it lets go within seconds when that copy ends.
    case HRESULT_FROM_WIN32(ERROR_INVALID_STATE):
      if (may_retry) return {StartOutcome::Retry, {}, result};
      text = kDataFolderInUseText;
      break;
    case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):  // the loader finds no runtime
      text = kMissingRuntimeText;
      break;
    case E_ACCESSDENIED:
    case E_UNEXPECTED:                           // what the runtime gives for a folder it may not write
    case HRESULT_FROM_WIN32(ERROR_FILE_EXISTS):  // a file stands where the folder should be
      text = kDataFolderUnusableText;
      break;
    case HRESULT_FROM_WIN32(ERROR_DISK_FULL):
    case HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL):
      text = kDiskFullText;
      break;
    default:
      text = kWebViewFailedText;
  }
  return {StartOutcome::Report, fill_start_text(text, result, data_folder), result};
}

StartVerdict judge_scripts_failure(HRESULT result, bool window_open) {
  if (result == E_ABORT || !window_open) return {StartOutcome::Silent, {}, result};
  return {StartOutcome::Report, fill_start_text(kScriptsFailedText, result, {}), result};
}

std::optional<std::chrono::milliseconds> start_retry_delay(int tries) {
  // Short first, as the old copy is usually gone within a second; 5 s in all.
  static constexpr std::array<int, 8> kDelays{100, 200, 300, 400, 500, 1000, 1000, 1500};
  if (tries < 1 || tries > static_cast<int>(kDelays.size())) return std::nullopt;
  return std::chrono::milliseconds(kDelays[static_cast<std::size_t>(tries - 1)]);
}

}  // namespace mh::win32
