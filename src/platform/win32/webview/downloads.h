#pragma once
// Where a download lands: the file the web view proposes, unless a file of that name is there
// already, which is never replaced; then the first free name of the Linux download rule
// (app::numbered_file_name: "name (n).ext") beside it. Empty when no
// name up to "name (9999).ext" is free: the download is then not made.
#include <filesystem>
#include <functional>

namespace mh::win32 {

std::filesystem::path free_download_path(const std::filesystem::path& proposed,
                                         const std::function<bool(const std::filesystem::path&)>& taken);

// The same over the file system; creates the proposed folder first, since a download into a
// folder that does not exist fails.
std::filesystem::path free_download_path_on_disk(const std::filesystem::path& proposed);

}  // namespace mh::win32
