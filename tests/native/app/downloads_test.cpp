#include "lib/app/downloads.h"

#include <gtest/gtest.h>

namespace mh::app {
namespace {

// Broken if a taken name were not followed by the "name (1).ext" candidates, or an extension or a
// dot file were split in the wrong place.
TEST(NumberedFileName, CountsBeforeTheLastExtension) {
  struct Case {
    const char* name;
    unsigned n;
    const char* expected;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"notes", 2, "notes (2)"},
      {".profile", 1, ".profile (1)"},
      {"setup.", 1, "setup (1)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.n), c.expected) << c.name << " " << c.n;
}

// Broken if a suggested name could leave the download folder or name the folder itself.
TEST(DownloadFileName, StaysAPlainNameInTheFolder) {
  struct Case {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".._.._.bashrc"},
      {"a/b", "a_b"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"Tải về.zip", "Tải về.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.expected) << c.suggested;
}

// Broken if a download could land among the home folder's own files.
TEST(DownloadFolder, TheConfiguredFolderOrTheXdgDefaultNeverHome) {
  const std::filesystem::path home = "/home/lan";
  struct Case {
    std::optional<std::filesystem::path> configured;
    std::filesystem::path expected;
  } cases[] = {
      {std::filesystem::path("/home/lan/Tải về"), "/home/lan/Tải về"},
      {std::nullopt, "/home/lan/Downloads"},
      {std::filesystem::path(""), "/home/lan/Downloads"},
      {std::filesystem::path("/home/lan"), "/home/lan/Downloads"},
      {std::filesystem::path("/home/lan/"), "/home/lan/Downloads"},
      {std::filesystem::path("/home/lan/./"), "/home/lan/Downloads"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_folder(c.configured, home), c.expected) << (c.configured ? c.configured->string() : "(none)");
}

// Broken if a foreign frame's `<a download>` (which the web view starts with no response to judge)
// could start a download, or the window page's own lost theirs.
TEST(StartedByWindowPage, TheOriginTheDownloadNamesIsTheWindowPages) {
  const char* window = "https://gw.example/app";
  struct Case {
    const char* why;
    const char* uri;
    std::optional<std::string_view> referer;
    bool expected;
  } cases[] = {
      {"the page's own link", "https://gw.example/files/a.pdf", "https://gw.example/app", true},
      {"the page's link to another host", "https://cdn.example/a.pdf", "https://gw.example/", true},
      {"a foreign frame's link", "https://evil.example/x.bin", "https://evil.example/inner", false},
      {"a foreign frame's link to the page's host", "https://gw.example/x.bin", "https://evil.example/inner", false},
      {"the page's own blob", "blob:https://gw.example/5b1c", std::nullopt, true},
      {"a foreign frame's blob", "blob:https://evil.example/5b1c", std::nullopt, false},
      {"no referer", "https://gw.example/files/a.pdf", std::nullopt, false},
      {"a data: address", "data:application/octet-stream,x", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(started_by_window_page(c.uri, c.referer, window), c.expected) << c.why;
}

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Broken if a page's own download (no click or key for it) could start, or a flood of the user's
// could run all at once.
TEST(AdmitDownload, OnlyOnTheUsersActivationAndAFewAtOnce) {
  struct Case {
    bool activated;
    unsigned running;
    DownloadStart expected;
  } cases[] = {
      {true, 0, DownloadStart::Start},
      {true, kMaxRunningDownloads - 1, DownloadStart::Start},
      {true, kMaxRunningDownloads, DownloadStart::TooMany},
      {true, 300, DownloadStart::TooMany},
      {false, 0, DownloadStart::NotAskedByUser},
      {false, kMaxRunningDownloads, DownloadStart::NotAskedByUser},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admit_download(c.activated, c.running), c.expected) << c.activated << " " << c.running;
}

// Broken if a download could fill the disk up to its last gigabyte (or its last 2 % on a large
// one), or stopped while that much is still free.
TEST(KeepsDiskReserve, StopsBeforeTheReserveIsReached) {
  EXPECT_EQ(disk_reserve(0), kGiB);
  EXPECT_EQ(disk_reserve(20 * kGiB), kGiB);
  EXPECT_EQ(disk_reserve(1000 * kGiB), 20 * kGiB);
  struct Case {
    const char* why;
    DiskSpace space;
    std::optional<std::uint64_t> to_come;
    bool expected;
  } cases[] = {
      {"plenty free, length unknown", {10 * kGiB, 100 * kGiB}, std::nullopt, true},
      {"exactly the reserve free", {kGiB, 20 * kGiB}, std::nullopt, true},
      {"a byte under the reserve", {kGiB - 1, 20 * kGiB}, std::nullopt, false},
      {"nothing free", {0, 20 * kGiB}, std::nullopt, false},
      {"2 % of a large disk is the reserve", {15 * kGiB, 1000 * kGiB}, std::nullopt, false},
      {"what is to come fits above the reserve", {3 * kGiB, 20 * kGiB}, 2 * kGiB, true},
      {"what is to come would eat the reserve", {3 * kGiB, 20 * kGiB}, 2 * kGiB + 1, false},
      {"an announced length past any disk", {3 * kGiB, 20 * kGiB}, UINT64_MAX, false},
  };
  for (const auto& c : cases) EXPECT_EQ(keeps_disk_reserve(c.space, c.to_come), c.expected) << c.why;

  EXPECT_EQ(bytes_to_come({"a", DownloadState::Running, 5, 12}), 7u);
  EXPECT_EQ(bytes_to_come({"a", DownloadState::Running, 20, 12}), 0u);  // more came than announced
  EXPECT_EQ(bytes_to_come({"a", DownloadState::Running, 5, std::nullopt}), std::nullopt);
}

// Broken if the window's line about a download misnamed its state or its progress.
TEST(DownloadStatusText, SaysWhatHappensToTheFile) {
  struct Case {
    DownloadProgress progress;
    const char* expected;
  } cases[] = {
      {{"report.pdf", DownloadState::Running, 0, std::nullopt}, "Đang tải report.pdf: 0 KB"},
      {{"report.pdf", DownloadState::Running, 1500, std::nullopt}, "Đang tải report.pdf: 2 KB"},
      {{"report.pdf", DownloadState::Running, 45 * kMiB / 10, 10 * kMiB},
       "Đang tải report.pdf: 45 % (4,5 MB / 10,0 MB)"},
      {{"disk.iso", DownloadState::Running, 3 * kGiB / 2, 4 * kGiB}, "Đang tải disk.iso: 37 % (1,5 GB / 4,0 GB)"},
      {{"odd.bin", DownloadState::Running, 20, 10}, "Đang tải odd.bin: 100 % (1 KB / 1 KB)"},
      {{"empty.txt", DownloadState::Running, 0, 0}, "Đang tải empty.txt: 0 KB"},
      {{"report.pdf", DownloadState::Finished, 10 * kMiB, 10 * kMiB}, "Đã tải xong report.pdf (10,0 MB)"},
      {{"report.pdf", DownloadState::Cancelled, 5, 10}, "Đã hủy tải report.pdf"},
      {{"report.pdf", DownloadState::Failed, 5, 10}, "Không tải được report.pdf"},
      {{"endless.bin", DownloadState::DiskFull, 5 * kGiB, std::nullopt}, "Đã dừng tải endless.bin: ổ đĩa sắp đầy"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_status_text(c.progress), c.expected) << c.expected;
  EXPECT_EQ(refused_downloads_text(297), "Đã chặn 297 lượt tải về: chỉ tải khi bạn bấm, tối đa 3 lượt cùng lúc");
}

}  // namespace
}  // namespace mh::app
