// The built executable on a machine without the WebView2 runtime: it tells the user in a dialog,
// waits until the user answers it, and then ends with the start-up failure status. The other
// start failures' texts are shown in the same dialog, and read back whole. Runs in a wine
// prefix with the null display driver (the runner's --null-display), where the dialog waits for
// an answer as on a desktop; the test reads it and presses its button as the user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support.h"
#include "lib/app/startup.h"
#include "platform/win32/webview/start_failure.h"
#include "platform/win32/webview_shell.h"

namespace {

struct Dialog {
  HWND window = nullptr;
  std::wstring title;
  std::vector<std::wstring> texts;  // the static texts inside it
  HWND button = nullptr;
};

BOOL CALLBACK collect_child(HWND child, LPARAM into) {
  auto& dialog = *reinterpret_cast<Dialog*>(into);
  wchar_t kind[64]{}, text[1024]{};
  GetClassNameW(child, kind, 64);
  GetWindowTextW(child, text, 1024);
  if (_wcsicmp(kind, L"Static") == 0 && text[0]) dialog.texts.emplace_back(text);
  // A message box is made with every kind of button and drops the ones it does not need while it
  // sets itself up: only a shown button is one the user can press.
  if (_wcsicmp(kind, L"Button") == 0 && IsWindowVisible(child)) dialog.button = child;
  return TRUE;
}

struct Search {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK find_dialog_of(HWND window, LPARAM into) {
  auto& search = *reinterpret_cast<Search*>(into);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t kind[64]{};
  GetClassNameW(window, kind, 64);
  if (owner == search.process && std::wstring(kind) == L"#32770") {
    search.found = window;
    return FALSE;
  }
  return TRUE;
}

// The dialog once it has its text and button; `seen` says how far it got otherwise.
std::optional<Dialog> wait_for_dialog(DWORD process, std::chrono::seconds limit, std::string& seen) {
  const auto until = std::chrono::steady_clock::now() + limit;
  seen = "no dialog window";
  while (std::chrono::steady_clock::now() < until) {
    Search search{process};
    EnumWindows(find_dialog_of, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      Dialog dialog;
      dialog.window = search.found;
      wchar_t title[256]{};
      GetWindowTextW(search.found, title, 256);
      dialog.title = title;
      EnumChildWindows(search.found, collect_child, reinterpret_cast<LPARAM>(&dialog));
      // The dialog window exists a moment before its text and button do, and is shown once it has
      // finished setting itself up.
      if (IsWindowVisible(search.found) && dialog.button && !dialog.texts.empty()) return dialog;
      seen = std::string(IsWindowVisible(search.found) ? "a shown" : "a hidden") + " dialog with " +
             std::to_string(dialog.texts.size()) + " texts and " + (dialog.button ? "a" : "no") + " shown button";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(MissingRuntimeDialog, TheUserIsToldAndTheClientEndsOnceAnswered) {
  // Fails when the client opens no dialog, shows other words, or goes on (or ends) without the
  // user's answer, or ends with another status than the start-up failure's.
  if (GetEnvironmentVariableW(L"MH_NULL_DISPLAY", nullptr, 0) == 0)
    GTEST_SKIP() << "needs a prefix with the null display driver (run-under-wine --null-display)";
  mh::wintest::TempFolder folder;
  const auto client = (mh::wintest::test_program_folder() / MH_CLIENT_FROM_TESTS).lexically_normal();
  const auto copy = folder / "Moonharbor.exe";
  ASSERT_TRUE(CopyFileW(client.c_str(), copy.c_str(), FALSE));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring command = L"\"" + copy.native() + L"\"";
  ASSERT_TRUE(CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.path().c_str(),
                             &startup, &started));
  CloseHandle(started.hThread);
  // A client left waiting for an answer must not outlive a failed case.
  struct Ender {
    HANDLE process;
    ~Ender() {
      if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
      CloseHandle(process);
    }
  } ender{started.hProcess};

  std::string seen;
  const auto dialog = wait_for_dialog(started.dwProcessId, std::chrono::seconds(30), seen);
  ASSERT_TRUE(dialog.has_value()) << "no dialog with a text and a button appeared; seen: " << seen
                                  << (WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0 ? ", client ended"
                                                                                                : "");
  EXPECT_EQ(dialog->title, mh::win32::kMissingRuntimeTitle);
  EXPECT_NE(std::find(dialog->texts.begin(), dialog->texts.end(), mh::win32::kMissingRuntimeText), dialog->texts.end());
  // Still waiting for the user.
  EXPECT_EQ(WaitForSingleObject(started.hProcess, 500), static_cast<DWORD>(WAIT_TIMEOUT));

  PostMessageW(dialog->window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(dialog->button), BN_CLICKED),
               reinterpret_cast<LPARAM>(dialog->button));
  ASSERT_EQ(WaitForSingleObject(started.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  EXPECT_EQ(code, static_cast<DWORD>(mh::app::kFailureExitCode));
}

TEST(MissingRuntimeDialog, EveryStartFailureIsToldWholeInTheDialog) {
  // Fails when a cause's text is cut, loses its line breaks or its folder on the way into the
  // message box, or when two causes read alike.
  if (GetEnvironmentVariableW(L"MH_NULL_DISPLAY", nullptr, 0) == 0)
    GTEST_SKIP() << "needs a prefix with the null display driver (run-under-wine --null-display)";
  const std::wstring folder = L"C:\\Users\\Trần Thị Ánh\\AppData\\Local\\com.quillmarket.client";
  const HRESULT causes[] = {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_ACCESSDENIED,
                            HRESULT_FROM_WIN32(ERROR_DISK_FULL), E_NOINTERFACE};
  std::vector<std::wstring> shown;
  for (const HRESULT cause : causes) {
    const auto verdict = mh::win32::judge_start_failure(cause, true, true, folder);
    std::thread box([&] { mh::win32::show_message_box(mh::win32::kMissingRuntimeTitle, verdict.text); });
    std::string seen;
    const auto dialog = wait_for_dialog(GetCurrentProcessId(), std::chrono::seconds(30), seen);
    if (dialog)
      PostMessageW(dialog->window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(dialog->button), BN_CLICKED),
                   reinterpret_cast<LPARAM>(dialog->button));
    box.join();
    ASSERT_TRUE(dialog.has_value()) << "no dialog; seen: " << seen;
    EXPECT_EQ(dialog->title, mh::win32::kMissingRuntimeTitle);
    ASSERT_EQ(dialog->texts.size(), 1u);
    EXPECT_EQ(dialog->texts[0], verdict.text);
    if (cause != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      EXPECT_NE(dialog->texts[0].find(folder), std::wstring::npos);
    }
    shown.push_back(dialog->texts[0]);
  }
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(std::unique(shown.begin(), shown.end()), shown.end());
}

}  // namespace
