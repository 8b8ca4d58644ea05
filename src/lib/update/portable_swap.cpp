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

bool is_valid_portable_file(std::span<const std::uint8_t> file, std::span<const std::uint8_t> magic) {
  return file.size() >= kMinimumPortableSize && std::equal(magic.begin(), magic.end(), file.begin());
}

std::expected<void, std::string> swap_portable_executable(app::AppContext& ctx, std::span<const std::uint8_t> file,
                                                          const SwapServices& services) {
  if (!is_valid_portable_file(file, services.executable_magic))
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
  auto written = ctx.files.write_file(incoming, file, *exe);
  if (written) written = ctx.files.sync_file(incoming);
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
