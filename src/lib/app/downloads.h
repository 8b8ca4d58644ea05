#pragma once
// The download hook's rules: where a download goes and under which name. The web view and the
// file system stay with the backend.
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

}  // namespace mh::app
