// Process entry of the Windows executable: a GUI program (no console of its own). --help and
// --version are answered before anything of the window starts, on the standard output a caller
// redirected or the console it was started from; any other argument is refused with the usage.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "lib/app/arguments.h"
#include "lib/app/startup.h"
#include "lib/runtime/end_process.h"
#include "lib/seams/files.h"
#include "lib/seams/http.h"
#include "lib/seams/log_files.h"
#include "lib/seams/package_marker.h"
#include "lib/seams/process.h"
#include "lib/update/capability.h"
#include "moonharbor/build_settings.h"
#include "platform/win32/text.h"
#include "platform/win32/url_opener.h"
#include "platform/win32/webview_shell.h"

namespace {

// The arguments as Windows splits the command line, without the program.
std::vector<std::string> command_line_arguments() {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; split && i < count; ++i) arguments.push_back(mh::win32::narrow(split[i]));
  if (split) LocalFree(split);
  return arguments;
}

// A GUI program has a standard handle only where its caller redirected one; otherwise the text
// goes to the console of the program that started it, if there is one.
void print(DWORD which, const std::string& text) {
  HANDLE out = GetStdHandle(which);
  if (!out || out == INVALID_HANDLE_VALUE) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
  }
  DWORD written = 0;
  const std::wstring wide = mh::win32::widen(text);
  if (WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
  // Not a console (a pipe, a file): the text as UTF-8.
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const auto choice = mh::app::read_arguments(command_line_arguments(), false);
  switch (choice.action) {
    case mh::app::ArgumentsAction::PrintHelp:
      print(STD_OUTPUT_HANDLE, mh::app::usage_text());
      return 0;
    case mh::app::ArgumentsAction::PrintVersion:
      print(STD_OUTPUT_HANDLE, mh::app::version_text(mh::build::kVersion, mh::update::detect_install_kind(
                                                                              mh::platform::system_package_marker(),
                                                                              mh::platform::system_file_system())));
      return 0;
    case mh::app::ArgumentsAction::Refuse:
      print(STD_ERROR_HANDLE, mh::app::refusal_text(choice.refused) + mh::app::usage_text());
      return mh::app::kUsageExitCode;
    case mh::app::ArgumentsAction::Run:
      break;
  }
  auto shell = mh::win32::make_webview_shell({mh::platform::system_file_system(), mh::platform::system_processes(),
                                              mh::win32::shell_execute_url_opener(), mh::platform::system_http_client(),
                                              mh::platform::system_package_marker()});
  mh::app::StartupSteps steps{mh::platform::system_file_system()};
  steps.log_files = &mh::platform::system_log_files();
  steps.package_marker = &mh::platform::system_package_marker();
  mh::runtime::end_process(mh::app::run_startup(*shell, steps));
}
