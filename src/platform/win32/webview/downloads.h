#pragma once
// Downloads in the WebView2 window, by the rules the Linux window keeps (lib/app/downloads.h):
// one per click or key of the user's and a few at once; each written to a file made for it
// exclusively before the web view writes (the web view replaces an existing result file, and two
// downloads of one name would otherwise share one); followed through its operation to its end,
// which leaves no partial file of ours; stopped before the disk reaches its reserve; and shown to
// the user by the window, whatever the page does.
#include <WebView2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app/downloads.h"

namespace mh::win32 {

// The first free candidate of the file the web view proposes, the proposed one itself first, then
// the Linux rule's numbered names (app::numbered_file_name: "name (n).ext"). Empty when no name up
// to "name (9999).ext" is free.
std::filesystem::path free_download_path(const std::filesystem::path& proposed,
                                         const std::function<bool(const std::filesystem::path&)>& taken);

// A file made empty for a download, known by its identity so that nothing else under its name is
// ever removed in its place.
struct ReservedDownload {
  std::filesystem::path path;
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
};

// Makes the first free candidate of `proposed` exclusively (its folder first, which a download
// needs). A candidate is taken when any entry has its name or the web view's name for the part
// being written (name + ".crdownload"), or cannot be inspected. Nullopt when none can be made.
std::optional<ReservedDownload> reserve_download_file(const std::filesystem::path& proposed);

// Removes the reserved file if it is still the empty file the reservation made.
void release_unused_download_file(const ReservedDownload& file);

// Free and total bytes of the volume holding `folder`; nullopt when it cannot be asked.
std::optional<app::DiskSpace> disk_space_of(const std::filesystem::path& folder);

struct DownloadSeams {
  // Uses up the user's activation for one download (a click or key in the window).
  std::function<bool()> take_user_activation;
  std::function<std::optional<ReservedDownload>(const std::filesystem::path& proposed)> reserve = reserve_download_file;
  std::function<void(const ReservedDownload&)> release = release_unused_download_file;
  std::function<std::optional<app::DiskSpace>(const std::filesystem::path&)> disk_space = disk_space_of;
  // The window's notice, given every download it keeps a line for (newest last) and how many it
  // refused; called whenever one of them changes.
  std::function<void(const std::vector<app::DownloadProgress>&, unsigned refused)> show;
};

// The window's downloads. UI thread only, like the web view.
class Downloads : public std::enable_shared_from_this<Downloads> {
 public:
  explicit Downloads(DownloadSeams seams) : seams_(std::move(seams)) {}

  // The web view's DownloadStarting: admitted or cancelled, its file reserved, its operation
  // followed. Never the web view's own download dialog.
  HRESULT starting(ICoreWebView2DownloadStartingEventArgs* args);
  // The user's cancel: every download still running stops.
  void cancel_running();
  // The user closed the notice: the lines of ended downloads and the refusals are forgotten.
  void forget_ended();
  unsigned running() const;

 private:
  struct Entry;
  void follow(const std::shared_ptr<Entry>& entry);
  void on_progress(Entry& entry);
  void on_state(Entry& entry);
  bool stop_for_disk(Entry& entry);
  void show();

  DownloadSeams seams_;
  std::vector<std::shared_ptr<Entry>> entries_;
  unsigned refused_ = 0;
};

// The notice's one line: the newest download's status ("Đang tải report.pdf: 45 % …"), how many
// more run, and the refusals.
std::string download_notice_text(const std::vector<app::DownloadProgress>& lines, unsigned refused);

}  // namespace mh::win32
