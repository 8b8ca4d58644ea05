#pragma once
// What a failed start of the web view means for the user: tried again (another copy's browser is
// still letting go of the data folder), ended quietly (the user closed the window first), or
// reported in a dialog whose text names the cause. Plain functions over the HRESULT the loader or
// the environment gave.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mh::win32 {

enum class StartOutcome { Retry, Silent, Report };

struct StartVerdict {
  StartOutcome outcome = StartOutcome::Report;
  std::wstring text;  // the dialog's text when reported
  HRESULT result = S_OK;
};

// `window_open`: the window the web view was meant for still exists; `may_retry`: the time for
// retries is not spent.
StartVerdict judge_start_failure(HRESULT result, bool window_open, bool may_retry, std::wstring_view data_folder);

// The scripts every document gets could not be added: the launcher would run without its bridge.
StartVerdict judge_scripts_failure(HRESULT result, bool window_open);

// The wait before the next try after `tries` tries failed with a busy data folder; nullopt once
// about five seconds have gone by in all.
std::optional<std::chrono::milliseconds> start_retry_delay(int tries);

// The texts, each with the data folder where it helps (`{folder}` and `{code}` are filled in).
inline constexpr std::wstring_view kDataFolderUnusableText =
    L"Moonharbor không dùng được thư mục dữ liệu của mình:\n{folder}\nHãy kiểm tra quyền ghi vào thư mục này "
    L"rồi mở lại Moonharbor.";
inline constexpr std::wstring_view kDataFolderInUseText =
    L"Một bản Moonharbor khác vẫn đang dùng thư mục dữ liệu:\n{folder}\nHãy đóng bản đó rồi mở lại Moonharbor.";
inline constexpr std::wstring_view kDiskFullText =
    L"Ổ đĩa chứa thư mục dữ liệu của Moonharbor đã đầy:\n{folder}\nHãy giải phóng bớt dung lượng rồi mở lại "
    L"Moonharbor.";
inline constexpr std::wstring_view kWebViewFailedText =
    L"Moonharbor không khởi động được WebView2 (mã lỗi {code}).\nThư mục dữ liệu: {folder}";
inline constexpr std::wstring_view kScriptsFailedText =
    L"Moonharbor không nạp được các tập lệnh của trang khởi động vào WebView2 (mã lỗi {code}). Hãy mở lại "
    L"Moonharbor.";
// The browser process was lost while the window ran and could not be brought back.
inline constexpr std::wstring_view kBrowserLostText =
    L"Trình duyệt WebView2 của Moonharbor đã dừng đột ngột và không khởi động lại được. Hãy mở lại Moonharbor.";
// Standard error only, after the dialog.
inline constexpr std::string_view kStartFailedError = "the web view could not start";

// `text` with `{folder}` and `{code}` (the HRESULT as 0x and eight hexadecimal digits) filled in.
std::wstring fill_start_text(std::wstring_view text, HRESULT result, std::wstring_view data_folder);

}  // namespace mh::win32
