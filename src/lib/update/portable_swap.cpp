#include "lib/update/portable_swap.h"

#include <algorithm>

#include "lib/update/progress.h"
#include "lib/update/side_file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace mh::update {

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

  // A side file left by an earlier update (or none at all) is no reason to stop.
  (void)ctx.files.remove_file(side);
  if (auto moved = ctx.files.rename_replacing(*exe, side); !moved)
    return std::unexpected("Không thể đổi tên tệp Portable đang chạy để nâng cấp tại chỗ: " + moved.error());
  // The old executable, now the side file, lends its mode to the new one.
  if (auto written = ctx.files.write_file(*exe, file, side); !written) {
    (void)ctx.files.rename_replacing(side, *exe);
    return std::unexpected("Không thể ghi tệp Portable mới: " + written.error());
  }

  emit_update_progress(
      ctx.shell, {"restarting", 100, file.size(), file.size(), "Cập nhật hoàn tất! Đang tự khởi động lại ứng dụng..."});
  if (auto started = ctx.processes.start_detached(*exe, {}); !started)
    return std::unexpected("Đã cập nhật tệp Portable nhưng không thể tự mở lại ứng dụng: " + started.error());

  services.run_later(kPortableExitDelay, [&shell = ctx.shell, end_process = services.end_process] {
    if (!shell.exit(0)) end_process(0);
  });
  return {};
}

}  // namespace mh::update
