/*
 * Works on text and paths alone, without touching the disk: the folder is chosen by comparing
 * normalized paths, and suggested names become single path components.
 */
#include "lib/app/downloads.h"

#include <algorithm>

namespace mh::app {

namespace {

std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  // A trailing slash leaves an empty last component, so "/home/ann/" would differ from
  // "/home/ann"; the root keeps its slash.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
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
  std::replace(name.begin(), name.end(), '/', '_');
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  auto dot = name.rfind('.');
  // Without a usable dot the suffix is empty; otherwise the counter goes before the last
  // extension: "a.tar.gz" with 1 gives "a.tar (1).gz".
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

}  // namespace mh::app
