// Starting a program on Windows: CreateProcessW with the inherited environment and working
// folder, no handles passed on, and both process handles closed at once unless the caller waits
// for the program to end.
#include <windows.h>

#include <shellapi.h>

#include "lib/seams/process.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"

#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

namespace mh::platform {
namespace {

// A program named without a folder (msiexec.exe) is the system's own: taking it from the system
// folder keeps a file of that name in the application's or the current folder from standing in.
std::filesystem::path resolve_program(const std::filesystem::path& program) {
  if (program.has_parent_path()) return program;
  wchar_t system_folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return program;
  return std::filesystem::path(std::wstring(system_folder, length)) / program;
}

// An installer that asks for administrator rights cannot be started by CreateProcessW; the
// shell's start asks the user for consent instead.
std::expected<void, std::string> start_elevated(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
  std::wstring parameters = win32::argument_line(args);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return std::unexpected(win32::last_error_text());
  if (info.hProcess) CloseHandle(info.hProcess);
  return {};
}

// CreateProcessW with this process's environment and folder and no handles passed on; the error
// code when it fails.
DWORD create_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                     PROCESS_INFORMATION& started) {
  // CreateProcessW may write into the command line buffer, so it is a mutable copy.
  std::wstring line = win32::command_line(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return ERROR_SUCCESS;
  return GetLastError();
}

class Win32Processes final : public Processes {
 public:
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override {
    const auto resolved = resolve_program(program);
    PROCESS_INFORMATION started{};
    if (DWORD error = create_process(resolved, args, started); error != ERROR_SUCCESS) {
      if (error == ERROR_ELEVATION_REQUIRED) return start_elevated(resolved, args);
      return std::unexpected(win32::error_text(error));
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
  }

  std::expected<int, std::string> run_to_end(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) override {
    PROCESS_INFORMATION started{};
    if (DWORD error = create_process(resolve_program(program), args, started); error != ERROR_SUCCESS)
      return std::unexpected(win32::error_text(error));
    CloseHandle(started.hThread);
    DWORD code = 0;
    const bool ended =
        WaitForSingleObject(started.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(started.hProcess, &code);
    const std::string failure = ended ? std::string() : win32::last_error_text();
    CloseHandle(started.hProcess);
    if (!ended) return std::unexpected(failure);
    return static_cast<int>(code);
  }
};

}  // namespace

Processes& system_processes() {
  static Win32Processes processes;
  return processes;
}

}  // namespace mh::platform
