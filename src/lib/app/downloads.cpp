/*
 * Decides where a download is saved, whether it may start or go on, and what the window says about
 * it. The functions keep no state and touch no disk: the caller passes in the running count, the
 * disk space and the progress. bytes_to_come turns a progress into the figure keeps_disk_reserve
 * weighs against the free space.
 */
#include "lib/app/downloads.h"

#include <algorithm>
#include <cstdio>

#include "lib/nav/url_text.h"

namespace mh::app {

namespace {

std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  // Normalising keeps a trailing slash as an empty file name, so "/home/an/" would differ from
  // "/home/an"; taking the parent drops it.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

// "4,5 MB": one decimal (a comma, as Vietnamese writes it) from a megabyte on, whole kilobytes
// below.
std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes < kMiB) {
    // Rounds up, so a single byte shows as 1 KB and only an empty file as 0 KB.
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + kKiB - 1) / kKiB));
    return text;
  }
  const bool giga = bytes >= kGiB;
  const std::uint64_t unit = giga ? kGiB : kMiB;
  // Whole tenths, rounded to the nearest by the added half unit: 4718592 bytes give 45, shown as
  // "4,5".
  const std::uint64_t tenths = (bytes * 10 + unit / 2) / unit;
  std::snprintf(text, sizeof text, "%llu,%llu %s", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10), giga ? "GB" : "MB");
  return text;
}

}  // namespace

std::filesystem::path download_folder(const std::optional<std::filesystem::path>& configured,
                                      const std::filesystem::path& home) {
  if (configured && !configured->empty() && without_trailing_separator(*configured) != without_trailing_separator(home))
    return *configured;
  return home / "Downloads";
}

std::string download_file_name(std::string_view suggested) {
  std::string name(suggested);
  // Replacing first turns "../x" into the single name ".._x", so only the bare dot names are left
  // to catch.
  std::replace(name.begin(), name.end(), '/', '_');
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  auto dot = name.rfind('.');
  // Moving the dot to the end leaves the extension empty. Only the last dot counts: "a.tar.gz"
  // becomes "a.tar (1).gz".
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

DownloadStart admit_download(bool user_activated, unsigned running) {
  if (!user_activated) return DownloadStart::NotAskedByUser;
  // `running` does not include the new download: with 2 running it starts, with 3 it is refused.
  if (running >= kMaxRunningDownloads) return DownloadStart::TooMany;
  return DownloadStart::Start;
}

bool started_by_window_page(std::string_view download_uri, std::optional<std::string_view> referer,
                            std::string_view window_document) {
  constexpr std::string_view kBlob = "blob:";
  // A blob: address carries its origin after the prefix, and its Referer is then ignored.
  const std::string origin = download_uri.starts_with(kBlob) ? nav::origin_of(download_uri.substr(kBlob.size()))
                             : referer                       ? nav::origin_of(*referer)
                                                             : std::string();
  // Without the empty check, a download that names no origin would match a window document that
  // has none either.
  return !origin.empty() && origin == nav::origin_of(window_document);
}

std::uint64_t disk_reserve(std::uint64_t total_bytes) { return std::max(kGiB, total_bytes / 50); }

bool keeps_disk_reserve(DiskSpace space, std::optional<std::uint64_t> bytes_to_come) {
  const std::uint64_t reserve = disk_reserve(space.total_bytes);
  // Must come before the subtraction below, which would wrap around. With 5 GiB free and a reserve
  // of 2 GiB, up to 3 GiB may still come.
  if (space.free_bytes < reserve) return false;
  return !bytes_to_come || *bytes_to_come <= space.free_bytes - reserve;
}

std::optional<std::uint64_t> bytes_to_come(const DownloadProgress& progress) {
  if (!progress.total) return std::nullopt;
  // A server may send more than it announced; the unsigned difference would then wrap to a huge
  // number.
  return *progress.total > progress.received ? *progress.total - progress.received : 0;
}

std::string download_status_text(const DownloadProgress& progress) {
  const std::string& name = progress.name;
  switch (progress.state) {
    case DownloadState::Finished:
      return "Đã tải xong " + name + " (" + size_text(progress.received) + ")";
    case DownloadState::Cancelled:
      return "Đã hủy tải " + name;
    case DownloadState::Failed:
      return "Không tải được " + name;
    case DownloadState::DiskFull:
      return "Đã dừng tải " + name + ": ổ đĩa sắp đầy";
    case DownloadState::Running:
      break;
  }
  // An announced length of 0 is treated like none, which also keeps the division below from
  // dividing by zero.
  if (!progress.total || *progress.total == 0) return "Đang tải " + name + ": " + size_text(progress.received);
  // Caps the figure so that surplus bytes never show more than 100 %.
  const std::uint64_t received = std::min(progress.received, *progress.total);
  const auto percent = static_cast<unsigned>(received * 100 / *progress.total);
  return "Đang tải " + name + ": " + std::to_string(percent) + " % (" + size_text(received) + " / " +
         size_text(*progress.total) + ")";
}

std::string refused_downloads_text(unsigned refused) {
  return "Đã chặn " + std::to_string(refused) + " lượt tải về: chỉ tải khi bạn bấm, tối đa " +
         std::to_string(kMaxRunningDownloads) + " lượt cùng lúc";
}

}  // namespace mh::app
