#pragma once
// Helpers of the Windows tests: a temporary folder, whole-file reads and writes, the real file
// services with the executable path pointed elsewhere, and the probe program.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace mh::wintest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class TempFolder {
public:
  TempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() / ("mh-windows-test-" + std::to_string(random()));
      if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder");
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string read_text(const std::filesystem::path& path) {
  auto bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Waits until `path` exists; false after `limit`.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::filesystem::exists(path);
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

// The real Windows file services, except for the executable path (a file in the test's folder)
// and, when asked, a write that stops halfway and fails.
class FilesWithExecutable : public platform::FileSystem {
public:
  explicit FilesWithExecutable(std::filesystem::path exe) : exe_(std::move(exe)) {}

  std::optional<std::string> write_failure;

  std::expected<std::filesystem::path, std::string> executable_path() const override { return exe_; }
  bool exists(const std::filesystem::path& p) const override { return real().exists(p); }
  bool is_regular_file(const std::filesystem::path& p) const override { return real().is_regular_file(p); }
  std::expected<std::vector<std::string>, std::string> entry_names(const std::filesystem::path& f) const override {
    return real().entry_names(f);
  }
  std::expected<void, std::string> remove_file(const std::filesystem::path& p) override {
    return real().remove_file(p);
  }
  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    return real().rename_replacing(from, to);
  }
  std::expected<void, std::string> write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& mode_from) override {
    if (!write_failure) return real().write_file(p, bytes, mode_from);
    // A write that ran out of room: half the file is on disk when the failure comes.
    (void)real().write_file(p, bytes.first(bytes.size() / 2), mode_from);
    return std::unexpected(*write_failure);
  }
  std::expected<Bytes, std::string> read_file(const std::filesystem::path& p) const override {
    return real().read_file(p);
  }
  std::expected<void, std::string> link_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real().link_file(from, to);
  }
  std::expected<void, std::string> sync_file(const std::filesystem::path& p) override { return real().sync_file(p); }

private:
  static platform::FileSystem& real() { return platform::system_file_system(); }
  std::filesystem::path exe_;
};

}  // namespace mh::wintest
