#include "platform/win32/webview/downloads.h"

#include <string>
#include <system_error>

#include "lib/app/downloads.h"
#include "platform/win32/text.h"

namespace mh::win32 {

namespace {

// A folder where every name counts as taken (one that cannot be read) must not loop for ever.
constexpr unsigned kMaxNumber = 9999;

}  // namespace

std::filesystem::path free_download_path(const std::filesystem::path& proposed,
                                         const std::function<bool(const std::filesystem::path&)>& taken) {
  if (!taken(proposed)) return proposed;
  const auto folder = proposed.parent_path();
  const auto name = proposed.filename();
  for (unsigned n = 1; n <= kMaxNumber; ++n) {
    auto candidate = folder / widen(app::numbered_file_name(narrow(name.native()), n));
    if (!taken(candidate)) return candidate;
  }
  return {};
}

std::filesystem::path free_download_path_on_disk(const std::filesystem::path& proposed) {
  std::error_code ignored;
  if (proposed.has_parent_path()) std::filesystem::create_directories(proposed.parent_path(), ignored);
  return free_download_path(proposed, [](const std::filesystem::path& path) {
    std::error_code error;
    // A path that cannot be inspected counts as taken: never risk writing over it.
    const bool there = std::filesystem::exists(path, error);
    return there || static_cast<bool>(error);
  });
}

}  // namespace mh::win32
