#pragma once
// The portable copy replaces its own executable with the verified download, starts the new file
// and ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/runtime/delayed.h"
#include "lib/seams/files.h"
#include "lib/update/platform_rules.h"

namespace mh::platform {
class Processes;
class Shell;
}  // namespace mh::platform

namespace mh::update {

inline constexpr std::size_t kMinimumPortableSize = 1'000'000;
inline constexpr std::chrono::milliseconds kPortableExitDelay{80};

// Both runs that overlap on one executable (two clicks, two pages, two copies of the client) get
// this, behind the portable path's prefix, and the second touches no file.
inline constexpr std::string_view kUpdateInProgress =
    "Không thể cập nhật tệp Portable: một lần cập nhật khác đang thay thế tệp này.";

// Beside the executable, the file whose lock marks a swap of it under way: the last extension
// replaced by "exe.lock". It stays when the swap ends; only its lock comes and goes.
std::filesystem::path lock_file_path(const std::filesystem::path& exe);

// Where one run writes the new executable before it takes the executable's place: the last
// extension replaced by "exe.new-" and a token of that run, so no two runs write the same file.
std::filesystem::path new_file_path(const std::filesystem::path& exe, std::string_view run_token);

// Start-up: removes the new files that swaps cut short left beside `exe`, whatever run wrote them,
// unless a swap of it is under way (its lock held elsewhere) or no lock can be had. With no such
// file there, only the folder is read.
void remove_unfinished_new_files(platform::FileSystem& files, const std::filesystem::path& exe);

// One portable run's hold on its executable: the path taken at start-up, this process's claim on
// it and the lock file beside it (against other processes). Released when destroyed.
class PortableRun {
 public:
  const std::filesystem::path& executable() const { return exe_; }
  const std::string& token() const { return token_; }

 private:
  friend std::expected<PortableRun, std::string> begin_portable_run(platform::FileSystem& files);
  PortableRun(std::filesystem::path exe, std::string token, std::shared_ptr<void> claim,
              std::unique_ptr<platform::FileLock> lock)
      : exe_(std::move(exe)), token_(std::move(token)), claim_(std::move(claim)), lock_(std::move(lock)) {}

  std::filesystem::path exe_;
  std::string token_;
  std::shared_ptr<void> claim_;               // this process
  std::unique_ptr<platform::FileLock> lock_;  // other processes; released before the claim
};

// Before the download: the executable path ("Không xác định được đường dẫn tệp Portable:" and the
// cause), then the claim and the lock (kUpdateInProgress when another run holds either;
// "Không thể ghi tệp Portable mới:" and the cause when the lock file cannot be made).
std::expected<PortableRun, std::string> begin_portable_run(platform::FileSystem& files);

// Whether the file is an executable of the given format (see ExecutableFormat): the Windows form
// needs kMinimumPortableSize bytes and "MZ"; the ELF form reads the header and program headers.
bool is_valid_portable_file(std::span<const std::uint8_t> file, ExecutableFormat format);

struct SwapServices {
  runtime::RunLater run_later;
  // Ends the process at once when the shell cannot be asked to exit.
  std::function<void(int)> end_process;
  ExecutableFormat executable_format = kExecutableFormat;
};

// After the signature check, within `run`: validity, the new file written beside the old one,
// the old one moved to the side file and the new one into its place (rolled back on failure),
// "restarting", the new executable started, and the exit 80 ms later. The error is the whole
// rejection text.
std::expected<void, std::string> swap_portable_executable(platform::FileSystem& files, platform::Processes& processes,
                                                          platform::Shell& shell, const PortableRun& run,
                                                          std::span<const std::uint8_t> file,
                                                          const SwapServices& services);

}  // namespace mh::update
