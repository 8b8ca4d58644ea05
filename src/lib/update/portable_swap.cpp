#include "lib/update/portable_swap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>

#include "lib/seams/files.h"
#include "lib/seams/process.h"
#include "lib/seams/shell.h"
#include "lib/update/failure_text.h"
#include "lib/update/progress.h"
#include "lib/update/side_file.h"

namespace mh::update {
namespace {

constexpr std::string_view kRenameFailed = "Không thể đổi tên tệp Portable đang chạy để nâng cấp tại chỗ:";
constexpr std::string_view kWriteFailed = "Không thể ghi tệp Portable mới:";

// Moves the complete new file from `incoming` to `exe` and the old executable to `side`. On
// failure the old executable is back at `exe`, and neither `side` nor `incoming` is left.
std::expected<void, std::string> put_in_place(platform::FileSystem& files, const std::filesystem::path& exe,
                                              const std::filesystem::path& side,
                                              const std::filesystem::path& incoming) {
  // Where the file system can give the running file a second name, the side file is that name
  // and the new file then replaces the executable path in one step: the path is never empty.
  if (files.link_file(exe, side)) {
    if (files.rename_replacing(incoming, exe)) return {};
    (void)files.remove_file(side);
  }
  // Elsewhere (Windows renames a running executable but does not let its name be replaced; file
  // systems without links) the old file moves aside and the new one follows at once.
  if (auto moved = files.rename_replacing(exe, side); !moved) {
    (void)files.remove_file(incoming);
    return failure(kRenameFailed, moved.error());
  }
  if (auto placed = files.rename_replacing(incoming, exe); !placed) {
    (void)files.rename_replacing(side, exe);
    (void)files.remove_file(incoming);
    return failure(kWriteFailed, placed.error());
  }
  return {};
}

}  // namespace

std::filesystem::path lock_file_path(const std::filesystem::path& exe) {
  auto path = exe;
  path.replace_extension(".exe.lock");
  return path;
}

std::filesystem::path new_file_path(const std::filesystem::path& exe, std::string_view run_token) {
  auto path = exe;
  path.replace_extension(".exe.new-" + std::string(run_token));
  return path;
}

void remove_unfinished_new_files(platform::FileSystem& files, const std::filesystem::path& exe) {
  auto names = files.entry_names(exe.parent_path());
  if (!names) return;
  // "exe.new" alone is the name every swap used before runs had their own.
  const auto prefix = new_file_path(exe, "").filename().string();
  const auto unnumbered = prefix.substr(0, prefix.size() - 1);
  std::erase_if(*names, [&](const std::string& name) { return !name.starts_with(prefix) && name != unnumbered; });
  // The lock is asked for only when there is something to remove: an ordinary start (an installed
  // copy in a system folder, say) makes no lock file beside its executable.
  if (names->empty()) return;
  auto lock = files.try_lock_file(lock_file_path(exe));
  if (!lock || !*lock) return;
  for (const auto& name : *names) (void)files.remove_file(exe.parent_path() / name);
}

namespace {

// The executables this process is updating. A second run on one of them stops before it touches
// any file; the lock file then keeps other processes out.
// Never destroyed: a run still under way when the process ends must find them intact.
struct Claimed {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};
Claimed& claimed() {
  static auto* set = new Claimed;
  return *set;
}

struct Claim {
  explicit Claim(std::filesystem::path path) : exe(std::move(path)) {}
  ~Claim() {
    std::lock_guard release(claimed().mutex);
    claimed().paths.erase(exe);
  }
  std::filesystem::path exe;
};

std::shared_ptr<void> claim(const std::filesystem::path& exe) {
  {
    std::lock_guard lock(claimed().mutex);
    if (!claimed().paths.insert(exe).second) return nullptr;
  }
  return std::make_shared<Claim>(exe);
}

// Hex of 64 random bits from the system's source, so no two runs pick the same; a numbered name
// if that source fails (the lock still keeps overlapping runs apart).
std::string run_token() {
  try {
    std::random_device random;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
    return hex;
  } catch (...) {
    static std::atomic<unsigned> runs{0};
    return "run" + std::to_string(++runs);
  }
}

}  // namespace

std::expected<PortableRun, std::string> begin_portable_run(platform::FileSystem& files) {
  auto exe = files.executable_path();
  if (!exe) return failure("Không xác định được đường dẫn tệp Portable:", exe.error());
  auto claimed_here = claim(*exe);
  if (!claimed_here) return std::unexpected(std::string(kUpdateInProgress));
  auto lock = files.try_lock_file(lock_file_path(*exe));
  // A folder where the lock file cannot be made is one where the new file cannot be written.
  if (!lock) return failure(kWriteFailed, lock.error());
  if (!*lock) return std::unexpected(std::string(kUpdateInProgress));
  return PortableRun(*exe, run_token(), std::move(claimed_here), std::move(*lock));
}

namespace {

std::uint64_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

// ELF64, little endian, version 1, a program (ET_EXEC) or position-independent executable
// (ET_DYN) for this build's machine, whose program headers lie inside the file and include a
// loadable executable segment: what the system loader would start. Nothing else is examined;
// authenticity comes from the signature.
bool is_elf_executable(std::span<const std::uint8_t> file) {
  constexpr std::size_t kHeaderSize = 64, kProgramHeaderSize = 56;
  constexpr std::uint8_t kIdent[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  if (file.size() < kHeaderSize || !std::equal(std::begin(kIdent), std::end(kIdent), file.begin())) return false;
  auto type = little_endian(file, 16, 2);
  if ((type != 2 && type != 3) || little_endian(file, 18, 2) != kElfMachine || kElfMachine == 0) return false;
  const auto table = little_endian(file, 32, 8);
  const auto entry_size = little_endian(file, 54, 2);
  const auto count = little_endian(file, 56, 2);
  if (entry_size != kProgramHeaderSize || table > file.size() || count > (file.size() - table) / kProgramHeaderSize)
    return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(table + i * kProgramHeaderSize);
    constexpr std::uint64_t kLoad = 1, kExecute = 1;
    if (little_endian(file, at, 4) == kLoad && (little_endian(file, at + 4, 4) & kExecute)) return true;
  }
  return false;
}

}  // namespace

bool is_valid_portable_file(std::span<const std::uint8_t> file, ExecutableFormat format) {
  if (format == ExecutableFormat::Elf) return is_elf_executable(file);
  constexpr std::uint8_t kMz[] = {'M', 'Z'};
  return file.size() >= kMinimumPortableSize && std::equal(std::begin(kMz), std::end(kMz), file.begin());
}

std::expected<void, std::string> swap_portable_executable(platform::FileSystem& files, platform::Processes& processes,
                                                          platform::Shell& shell, const PortableRun& run,
                                                          std::span<const std::uint8_t> file,
                                                          const SwapServices& services) {
  if (!is_valid_portable_file(file, services.executable_format))
    return std::unexpected(std::string("Tệp Portable tải về không hợp lệ."));

  const auto& exe = run.executable();
  const auto side = side_file_path(exe);
  const auto incoming = new_file_path(exe, run.token());

  // A side file left by an earlier update (or none at all) is no reason to stop.
  (void)files.remove_file(side);
  // The new file is whole and on the disk, with the old one's mode, before any name changes: a
  // process ended at any moment leaves a complete old or new executable at the path.
  platform::WriteOptions durable(exe);
  durable.flush = true;
  auto written = files.write_file(incoming, file, durable);
  if (!written) {
    (void)files.remove_file(incoming);
    return failure(kWriteFailed, written.error());
  }
  if (auto placed = put_in_place(files, exe, side, incoming); !placed) return std::unexpected(placed.error());

  emit_update_progress(shell, {"restarting", 100, file.size(), file.size(), kRestartingDetail});
  shell.release_instance();
  if (auto started = processes.start_detached(exe, {}); !started) {
    shell.reclaim_instance();
    return failure("Đã cập nhật tệp Portable nhưng không thể tự mở lại ứng dụng:", started.error());
  }

  services.run_later(kPortableExitDelay, [&shell, end_process = services.end_process] {
    if (!shell.exit(0)) end_process(0);
  });
  return {};
}

}  // namespace mh::update
