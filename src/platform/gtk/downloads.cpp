#include "platform/gtk/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/app/downloads.h"

namespace mh::gtk {

namespace {

// WebKit writes a download beside its destination under this suffix, replacing what is there.
constexpr std::string_view kPartSuffix = ".wkdownload";
// Far beyond any real folder; a page cannot keep the hook searching forever.
constexpr unsigned kMaxCandidates = 10'000;
constexpr const char* kReservationKey = "mh-reserved-file";

bool entry_exists(const std::filesystem::path& path) {
  struct stat info{};
  return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::optional<ReservedFile> reserve_for(const gchar* suggested) noexcept {
  try {
    return reserve_download_file(user_download_folder(), app::download_file_name(suggested ? suggested : ""));
  } catch (...) {
    return std::nullopt;
  }
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto reserved = reserve_for(suggested);
  if (!reserved) {
    // No file can be made in the folder: nothing is written anywhere else instead.
    webkit_download_cancel(download);
    return TRUE;
  }
  // The destination is the empty file just made for this download, so WebKit may write over it.
  webkit_download_set_allow_overwrite(download, TRUE);
  g_object_set_data_full(G_OBJECT(download), kReservationKey, new ReservedFile(*reserved),
                         [](gpointer file) { delete static_cast<ReservedFile*>(file); });
  webkit_download_set_destination(download, reserved->path.c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  // WebKit removes what it wrote; a download that failed before writing leaves the reservation.
  if (auto* file = static_cast<ReservedFile*>(g_object_get_data(G_OBJECT(download), kReservationKey)))
    release_unused_download_file(*file);
}

}  // namespace

std::optional<ReservedFile> reserve_download_file(const std::filesystem::path& folder, const std::string& name) {
  for (unsigned n = 0; n < kMaxCandidates; ++n) {
    const auto candidate = folder / app::numbered_file_name(name, n);
    if (entry_exists(candidate.string() + std::string(kPartSuffix))) continue;
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    struct stat info{};
    const bool known = fstat(fd, &info) == 0;
    close(fd);
    if (!known) {
      (void)unlink(candidate.c_str());
      return std::nullopt;
    }
    return ReservedFile{candidate, info.st_dev, info.st_ino};
  }
  return std::nullopt;
}

void release_unused_download_file(const ReservedFile& file) {
  struct stat info{};
  if (lstat(file.path.c_str(), &info) != 0) return;
  if (info.st_dev == file.device && info.st_ino == file.inode && S_ISREG(info.st_mode) && info.st_size == 0)
    (void)unlink(file.path.c_str());
}

std::filesystem::path user_download_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const auto folder = app::download_folder(configured ? std::optional<std::filesystem::path>(configured) : std::nullopt,
                                           g_get_home_dir());
  // A folder the user configured but never made, or the default, is made for them.
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

void keep_download(WebKitDownload* download) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace mh::gtk
