// Start-up of the Windows executable on a machine without the WebView2 runtime: side-file clean-up,
// the manifest on its own thread, then the missing-runtime dialog and the failure exit.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../native/support/fakes.h"
#include "lib/app/startup.h"
#include "platform/win32/command_line.h"
#include "platform/win32/webview_shell.h"
#include "run_program.h"
#include "support.h"

namespace {

using mh::wintest::bytes_of;
using mh::wintest::FilesWithExecutable;
using mh::wintest::TempFolder;
using mh::wintest::write_bytes;

// Without the runtime the user must be told so in a dialog, and the process must not go on as if
// a window were open.
TEST(WindowsStartup, TellsTheUserThatTheWebViewRuntimeIsMissing) {
  TempFolder folder;
  write_bytes(folder / "Moonharbor.exe.old", bytes_of("old"));
  FilesWithExecutable files(folder / "Moonharbor.exe");
  mh::test::FakeProcesses processes;
  mh::test::FakeOpener opener;
  mh::test::FakeHttp http;
  mh::test::FakeMarker marker;
  std::vector<std::pair<std::wstring, std::wstring>> dialogs;
  std::vector<std::wstring> taskbar_ids;
  auto shell = mh::win32::make_webview_shell(
      {files, processes, opener, http, marker,
       [&](std::wstring_view title, std::wstring_view text) { dialogs.emplace_back(title, text); },
       [&](std::wstring_view id) { taskbar_ids.emplace_back(id); }});
  std::ostringstream errors;
  bool manifest_built = false;
  ULONG_PTR stack_low = 0, stack_high = 0;
  mh::app::StartupSteps steps{files};
  steps.errors = &errors;
  steps.build_manifest = [&] {
    GetCurrentThreadStackLimits(&stack_low, &stack_high);
    auto manifest = mh::manifest::build_app_manifest();
    manifest_built = manifest.has_value();
    return manifest;
  };

  EXPECT_EQ(mh::app::run_startup(*shell, steps), mh::app::kFailureExitCode);
  EXPECT_FALSE(std::filesystem::exists(folder / "Moonharbor.exe.old"));
  EXPECT_TRUE(manifest_built);
  // The manifest's large tables are built on a thread with 8 MiB of stack, not the main thread's.
  EXPECT_GE(stack_high - stack_low, mh::app::kManifestStackBytes);
  EXPECT_NE(stack_high, 0u);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].first, L"Moonharbor");
  EXPECT_EQ(dialogs[0].second, mh::win32::kMissingRuntimeText);
  EXPECT_EQ(errors.str(), "error while running Quillmarket client: the WebView2 runtime is missing\n");
  // The ID the installers' shortcuts carry too, so the window groups with a pinned shortcut.
  EXPECT_EQ(taskbar_ids, std::vector<std::wstring>{L"com.quillmarket.client"});
}

// The built executable starts under Windows, cleans up after a portable update and ends with the
// failure status. Its dialog would wait for a click on a desktop, so this runs only where the
// runner says no desktop is attached (wine without a display answers the dialog at once).
TEST(WindowsStartup, TheBuiltExecutableStartsCleansUpAndEnds) {
  if (GetEnvironmentVariableW(L"MH_NO_DESKTOP", nullptr, 0) == 0) GTEST_SKIP() << "MH_NO_DESKTOP is not set";
  TempFolder folder;
  auto client = (mh::wintest::test_program_folder() / MH_CLIENT_FROM_TESTS).lexically_normal();
  auto copy = folder / "Moonharbor.exe";
  ASSERT_TRUE(CopyFileW(client.c_str(), copy.c_str(), FALSE));
  write_bytes(folder / "Moonharbor.exe.old", bytes_of("old"));
  auto code = mh::wintest::run_and_wait(copy, {}, folder.path(), std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value()) << "the executable did not end";
  EXPECT_EQ(*code, static_cast<DWORD>(mh::app::kFailureExitCode));
  EXPECT_FALSE(std::filesystem::exists(folder / "Moonharbor.exe.old"));
}

// What the built executable writes to a standard output or error its caller redirected to a pipe,
// and its exit code.
struct Answer {
  DWORD code = 0;
  std::string out, err;
};

std::string drain(HANDLE pipe) {
  std::string text;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &read, nullptr) && read > 0) text.append(chunk, read);
  return text;
}

Answer run_client(const std::vector<std::string>& args) {
  TempFolder folder;
  auto client = (mh::wintest::test_program_folder() / MH_CLIENT_FROM_TESTS).lexically_normal();
  auto copy = folder / "Moonharbor.exe";
  EXPECT_TRUE(CopyFileW(client.c_str(), copy.c_str(), FALSE));
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  EXPECT_TRUE(CreatePipe(&out_read, &out_write, &inherited, 0) && CreatePipe(&err_read, &err_write, &inherited, 0));
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  std::wstring line = mh::win32::command_line(copy, args);
  PROCESS_INFORMATION started{};
  Answer answer;
  const bool ran = CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.path().c_str(),
                                  &startup, &started);
  CloseHandle(out_write);
  CloseHandle(err_write);
  EXPECT_TRUE(ran);
  if (ran) {
    answer.out = drain(out_read);
    answer.err = drain(err_read);
    EXPECT_EQ(WaitForSingleObject(started.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(started.hProcess, &answer.code);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  CloseHandle(out_read);
  CloseHandle(err_read);
  return answer;
}

// --version and --help are answered without the window (which would end here with the
// missing-runtime status 101), and anything else is refused with the usage and status 2.
TEST(WindowsCommandLine, AnswersVersionAndHelpAndRefusesAnythingElse) {
  const auto version = run_client({"--version"});
  EXPECT_EQ(version.code, 0u);
  EXPECT_EQ(version.out, "moonharbor " MH_CLIENT_VERSION "\nKiểu cài đặt: windows-portable\n");
  const auto help = run_client({"--help"});
  EXPECT_EQ(help.code, 0u);
  EXPECT_TRUE(help.out.starts_with("Cách dùng: moonharbor [TÙY CHỌN]\n")) << help.out;
  const auto refused = run_client({"--bogus"});
  EXPECT_EQ(refused.code, static_cast<DWORD>(2));
  EXPECT_TRUE(refused.err.starts_with("moonharbor: tùy chọn không hợp lệ: --bogus\nCách dùng:")) << refused.err;
  EXPECT_EQ(refused.out, "");
}

}  // namespace
