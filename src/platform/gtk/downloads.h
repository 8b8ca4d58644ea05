#pragma once
// The download hook on WebKitGTK: every download a page starts is kept, in the download folder,
// under a name no existing file has. WebKit's own way would remove a user's file: it creates the
// proposed destination exclusively and, when that fails because the file exists, deletes it as
// a file of the failed download. So the hook makes the file itself first and lets WebKit write
// over that one only; a download that fails takes away only what it wrote.
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>
#include <webkit2/webkit2.h>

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

// Attaches the hook to a download that has just started.
void keep_download(WebKitDownload* download);

}  // namespace mh::gtk
