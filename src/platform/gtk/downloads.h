#pragma once
// The download hook on WebKitGTK: a download the user asked for is kept, in the download folder,
// under a name no existing file has, and shown in a strip at the foot of the window (its name, its
// progress and a cancel button) until the user closes its line; one that would leave the disk
// nearly full is stopped. WebKit's own way would remove a user's file: it creates the proposed
// destination exclusively and, when that fails because the file exists, deletes it as a file of
// the failed download. So the hook makes the file itself first and lets WebKit write over that
// one only; a download that fails or stops takes away only what it wrote.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include "lib/app/downloads.h"

namespace mh::gtk {

// A file made empty for a download, known by its identity so that nothing else under its name is
// ever removed in its place.
struct ReservedFile {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Makes the first free candidate of `name` in `folder` (numbered_file_name), exclusively, so two
// downloads never get one name. A candidate is taken when any entry has its name or WebKit's
// name for the part being written (name + ".wkdownload"). Nullopt when no file can be made there.
std::optional<ReservedFile> reserve_download_file(const std::filesystem::path& folder, const std::string& name);

// Removes the reserved file if it is still the empty file the reservation made.
void release_unused_download_file(const ReservedFile& file);

// The download folder of this user (app::download_folder over GLib's user folders), created.
std::filesystem::path user_download_folder();

// Free and total bytes of the file system that holds `folder`; nullopt when it cannot be asked.
std::optional<app::DiskSpace> disk_space_of(const std::filesystem::path& folder);

// Where the strip's downloads go and how full that disk is; tests put a folder and a disk of
// their own here.
struct DownloadSeams {
  std::function<std::filesystem::path()> folder = user_download_folder;
  std::function<std::optional<app::DiskSpace>(const std::filesystem::path&)> disk_space = disk_space_of;
};

// The strip of download lines under the web view. Main thread only; it lives as long as the
// window it is packed in.
class DownloadStrip {
 public:
  explicit DownloadStrip(DownloadSeams seams = {});
  ~DownloadStrip();
  DownloadStrip(const DownloadStrip&) = delete;
  DownloadStrip& operator=(const DownloadStrip&) = delete;

  // The strip's widget, hidden while it has no line; pack it below the web view.
  GtkWidget* widget() const { return box_; }
  // Downloads that have started and not ended.
  unsigned running() const;
  // A download the user asked for: its file, its line, its progress, the disk's reserve.
  void follow(WebKitDownload* download);
  // A download nobody asked for, or one past the limit: cancelled before it has a file, and
  // counted on the strip's notice line.
  void refuse(WebKitDownload* download);

  struct Line;  // one download's line (downloads.cpp)

 private:
  void add_line(GtkWidget* line);
  void close_line(Line* line);
  friend struct LineSignals;

  DownloadSeams seams_;
  GtkWidget* box_;
  std::vector<std::unique_ptr<Line>> lines_;
  GtkWidget* notice_ = nullptr;  // the refused downloads' line, once there is one
  GtkWidget* notice_label_ = nullptr;
  unsigned refused_ = 0;
};

}  // namespace mh::gtk
