#pragma once
// The files of the support log, behind one seam: each call opens, acts and closes on its own, so a
// second process of the client (the new copy after a swap) appends to the same file, and a folder
// that cannot be written costs the log its lines, never the client its start.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace mh::platform {

class LogFiles {
 public:
  virtual ~LogFiles() = default;
  // The folder this system keeps the log of the application `bundle_id` in: the XDG state folder
  // on Linux, the local application data folder on Windows, each with the bundle identifier.
  // Empty when the environment names none; the client then keeps no log.
  virtual std::filesystem::path log_folder(std::string_view bundle_id) const = 0;
  // Size of the file in bytes; 0 when it is missing or cannot be read.
  virtual std::uint64_t size(const std::filesystem::path& file) const = 0;
  // Appends the bytes at the end of the file, creating it (for its owner only) and its folders
  // when missing. False when not every byte could be written.
  virtual bool append(const std::filesystem::path& file, std::string_view bytes) = 0;
  // Renames, replacing an existing target.
  virtual bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// This machine's files (platform/posix, platform/win32).
LogFiles& system_log_files();

}  // namespace mh::platform
