// Start-up of the Windows executable on a machine without the WebView2 runtime: side-file clean-up,
// the manifest on its own thread, then the missing-runtime dialog and the failure exit.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>

#include "../native/support/fakes.h"
#include "lib/app/startup.h"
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

}  // namespace
