#pragma once
// The download hook's rules: where a download goes and under which name, which downloads may
// start, when one must stop for the disk's sake, and what the window tells the user about each.
// The web view and the file system stay with the backend.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mh::app {

// The user's download folder; when none is configured, or the configured one is the home folder
// itself (the user-dirs way of switching a folder off), the XDG default "Downloads" in the home
// folder. Never the home folder itself, where a download would sit among the user's own files.
std::filesystem::path download_folder(const std::optional<std::filesystem::path>& configured,
                                      const std::filesystem::path& home);

// A plain file name from the name a page or server suggests: separators become "_", and a name
// that is empty or "." or ".." becomes "download". It never leaves the download folder.
std::string download_file_name(std::string_view suggested);

// The candidates for a download's file, tried in order until one is free: n = 0 is `name`
// itself, then "stem (n).ext" ("report (1).pdf"; "notes (2)" without an extension; a leading
// dot does not start an extension: ".profile (1)").
std::string numbered_file_name(std::string_view name, unsigned n);

// Downloads running at once. A page that asks for hundreds gets none past this; each further one
// needs a download to end and a new click.
inline constexpr unsigned kMaxRunningDownloads = 3;

enum class DownloadStart { Start, NotAskedByUser, TooMany };

// A download starts only on the user's own click or key in the window (`user_activated`: the
// activation gate handed one out for it) and while fewer than kMaxRunningDownloads run.
DownloadStart admit_download(bool user_activated, unsigned running);

// For a download the web view started without a response the window judged (a link's download
// attribute), which frame started it is not told; the origin it names is: a blob: address's own,
// else its request's Referer. It may start only when that is the origin of the window's page, so a
// foreign frame's `<a download>` starts nothing; one that names no origin (no Referer, a data:
// address) is refused too.
bool started_by_window_page(std::string_view download_uri, std::optional<std::string_view> referer,
                            std::string_view window_document);

struct DiskSpace {
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
};

// What a download leaves free on its disk at least: 1 GiB, or 2 % of the file system when that is
// more, so that the system and the user's programs keep room to write.
std::uint64_t disk_reserve(std::uint64_t total_bytes);

// Whether a download may go on: the disk keeps its reserve with what is still to come (when the
// server announced a length) on top of what is free now.
bool keeps_disk_reserve(DiskSpace space, std::optional<std::uint64_t> bytes_to_come);

enum class DownloadState { Running, Finished, Cancelled, Failed, DiskFull };

struct DownloadProgress {
  std::string name;  // the file's name in the download folder
  DownloadState state = DownloadState::Running;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;  // when the server announced it
};

// What the server announced and has not sent yet; nullopt when it announced no length.
std::optional<std::uint64_t> bytes_to_come(const DownloadProgress& progress);

// The window's line about one download ("Đang tải report.pdf: 45 % (4,5 MB / 10,0 MB)").
std::string download_status_text(const DownloadProgress& progress);

// The window's line about downloads it refused (a page's own, or past the limit); `refused` > 0.
std::string refused_downloads_text(unsigned refused);

inline constexpr std::string_view kCancelDownloadLabel = "Hủy";
inline constexpr std::string_view kCloseNoticeLabel = "Đóng";

}  // namespace mh::app
