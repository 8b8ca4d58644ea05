#pragma once
// File and executable facts the core needs, behind one seam so that start-up, install-kind
// detection and the portable swap run against a fake in tests and real files in production.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mh::platform {

// How write_file creates a file.
struct WriteOptions {
  WriteOptions() = default;
  // Names a file whose permission bits the new file takes, so a swapped executable stays
  // executable.
  WriteOptions(std::filesystem::path mode_from_file) : mode_from(std::move(mode_from_file)) {}

  std::filesystem::path mode_from;
  // Without `mode_from`: a program the system may start (on POSIX all may run it, less the
  // umask; Windows decides by the name).
  bool executable = false;
  // On the disk when the call returns, flushed through the handle that wrote it, so that a rename
  // after it cannot outlive a power loss that the bytes do not.
  bool flush = false;
};

// Held while it lives; released when destroyed, and by the system when the process ends.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Full path of the running executable as the OS reported it when this process started (a swap
  // moves the running image's file, the path stays the copy's).
  virtual std::expected<std::filesystem::path, std::string> executable_path() const = 0;
  // Any entry at the path (file, folder, dangling link counts as absent).
  virtual bool exists(const std::filesystem::path& path) const = 0;
  // A regular file, links followed; folders and missing entries are false.
  virtual bool is_regular_file(const std::filesystem::path& path) const = 0;
  // Names of the entries in a folder, not recursive. Needed only where names compare without
  // regard to letter case; a seam that never serves that may keep this default.
  virtual std::expected<std::vector<std::string>, std::string> entry_names(const std::filesystem::path& folder) const {
    (void)folder;
    return std::unexpected(std::string("listing a folder is not available here"));
  }
  virtual std::expected<void, std::string> remove_file(const std::filesystem::path& path) = 0;
  // Rename, replacing an existing target.
  virtual std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) = 0;
  // Create or truncate, then write every byte in one pass.
  virtual std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes,
                                                      const WriteOptions& options = {}) = 0;
  virtual std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) const = 0;
  // Gives the file at `from` the second name `to` (a hard link); an existing `to` is an error. File
  // systems without links fail, as does a seam that keeps this default (Windows keeps it: there a
  // running executable can be renamed but its name not replaced, so the swap renames instead).
  virtual std::expected<void, std::string> link_file(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
    (void)from;
    (void)to;
    return std::unexpected(std::string("linking files is not available here"));
  }
  // An exclusive lock on the file at `path`, created if missing, taken without waiting. Null when
  // it is held already, by another process or through another call in this one. Only the lock
  // file is locked, so the files it guards stay free to rename, even a running executable. A seam
  // without locks keeps this default.
  virtual std::expected<std::unique_ptr<FileLock>, std::string> try_lock_file(const std::filesystem::path& path) {
    (void)path;
    return std::unexpected(std::string("locking files is not available here"));
  }
};

// The real file system of this machine (POSIX implementation in platform/posix).
FileSystem& system_file_system();

}  // namespace mh::platform
