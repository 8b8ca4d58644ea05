#pragma once
// Helpers of the Windows tests: the native tests' temporary folder, whole-file reads and writes and
// real file services with the executable path pointed elsewhere, waits on files, and the probe.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../native/support/real_files.h"
#include "../native/support/temp_folder.h"
#include "lib/seams/files.h"

namespace mh::wintest {

using test::Bytes;
using test::bytes_of;
using test::FilesWithExecutable;
using test::read_bytes;
using test::read_text;
using test::TempFolder;
using test::write_bytes;

// Waits until `path` exists; false after `limit`.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::filesystem::exists(path);
}

// The probe's record (probe-record.txt in `folder`) once it can be read: the probe moves it into
// place in one step, but under wine a reader can still meet the file while the move holds it and
// read nothing. Empty when no record could be read within `limit`.
inline std::string wait_for_probe_record(const std::filesystem::path& folder, std::chrono::milliseconds limit) {
  const auto record = folder / "probe-record.txt";
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::filesystem::exists(record))
      if (auto text = read_text(record); !text.empty()) return text;
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline bool wait_for_absence(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !std::filesystem::exists(path);
}

// Deletes a program file once the program that runs from it has ended.
inline bool wait_until_deleted(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!DeleteFileW(path.c_str())) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The folder of the running test program; the probe and the client executable are found from it.
inline std::filesystem::path test_program_folder() {
  return platform::system_file_system().executable_path().value().parent_path();
}

inline std::filesystem::path probe_program() { return test_program_folder() / "moonharbor_windows_probe.exe"; }

}  // namespace mh::wintest
