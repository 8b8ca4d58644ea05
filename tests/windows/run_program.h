#pragma once
// Starting a program and waiting for it, which the tests need and the client never does.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/command_line.h"

namespace mh::wintest {

// The exit code, or nullopt when the program could not start or did not end within `limit`.
inline std::optional<DWORD> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& folder, std::chrono::milliseconds limit) {
  std::wstring line = win32::command_line(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &started))
    return std::nullopt;
  CloseHandle(started.hThread);
  std::optional<DWORD> code;
  if (WaitForSingleObject(started.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    if (GetExitCodeProcess(started.hProcess, &exit_code)) code = exit_code;
  } else {
    TerminateProcess(started.hProcess, 99);
  }
  CloseHandle(started.hProcess);
  return code;
}

}  // namespace mh::wintest
