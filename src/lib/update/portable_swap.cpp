#include "lib/update/portable_swap.h"

#include <algorithm>

#include "lib/update/progress.h"
#include "lib/update/side_file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace mh::update {
namespace {

constexpr std::string_view kRenameFailed = "Không thể đổi tên tệp Portable đang chạy để nâng cấp tại chỗ: ";
constexpr std::string_view kWriteFailed = "Không thể ghi tệp Portable mới: ";

std::unexpected<std::string> fail(std::string_view prefix, const std::string& cause) {
  return std::unexpected(std::string(prefix) + cause);
}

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
    return fail(kRenameFailed, moved.error());
  }
  if (auto placed = files.rename_replacing(incoming, exe); !placed) {
    (void)files.rename_replacing(side, exe);
    (void)files.remove_file(incoming);
    return fail(kWriteFailed, placed.error());
  }
  return {};
}

}  // namespace

std::filesystem::path new_file_path(const std::filesystem::path& exe) {
  auto path = exe;
  path.replace_extension(".exe.new");
  return path;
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

std::expected<void, std::string> swap_portable_executable(app::AppContext& ctx, std::span<const std::uint8_t> file,
                                                          const SwapServices& services) {
  if (!is_valid_portable_file(file, services.executable_format))
    return std::unexpected(std::string("Tệp Portable tải về không hợp lệ."));

  auto exe = ctx.files.executable_path();
  if (!exe) return std::unexpected("Không xác định được đường dẫn tệp Portable: " + exe.error());
  const auto side = side_file_path(*exe);
  const auto incoming = new_file_path(*exe);

  // A side file left by an earlier update, or a new file left by a swap cut short (or none at
  // all), is no reason to stop.
  (void)ctx.files.remove_file(side);
  (void)ctx.files.remove_file(incoming);
  // The new file is whole and on the disk, with the old one's mode, before any name changes: a
  // process ended at any moment leaves a complete old or new executable at the path.
  platform::WriteOptions durable(*exe);
  durable.flush = true;
  auto written = ctx.files.write_file(incoming, file, durable);
  if (!written) {
    (void)ctx.files.remove_file(incoming);
    return fail(kWriteFailed, written.error());
  }
  if (auto placed = put_in_place(ctx.files, *exe, side, incoming); !placed) return std::unexpected(placed.error());

  emit_update_progress(
      ctx.shell, {"restarting", 100, file.size(), file.size(), "Cập nhật hoàn tất! Đang tự khởi động lại ứng dụng..."});
  ctx.shell.release_instance();
  if (auto started = ctx.processes.start_detached(*exe, {}); !started) {
    ctx.shell.reclaim_instance();
    return std::unexpected("Đã cập nhật tệp Portable nhưng không thể tự mở lại ứng dụng: " + started.error());
  }

  services.run_later(kPortableExitDelay, [&shell = ctx.shell, end_process = services.end_process] {
    if (!shell.exit(0)) end_process(0);
  });
  return {};
}

}  // namespace mh::update
