/*
 * Finds the folder for the log and appends to, measures and renames files through direct POSIX
 * calls. The object holds no state: an append opens and closes its own descriptor, so after a
 * rename the next append simply creates a fresh file. Failures come back as false, a size of zero
 * or an empty folder path.
 */
#include "platform/posix/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "lib/seams/log_files.h"

namespace mh::platform {
namespace {

bool is_absolute(const char* path) { return path && path[0] == '/'; }

int open_for_append(const std::filesystem::path& file) {
  // A symbolic link as the last path component makes the open fail. Mode 0600 counts only when the
  // file is created; an existing file keeps its mode.
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

class PosixLogFiles final : public LogFiles {
 public:
  std::filesystem::path log_folder(std::string_view bundle_id) const override {
    return xdg_log_folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), bundle_id);
  }

  std::uint64_t size(const std::filesystem::path& file) const override {
    struct stat info{};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }

  bool append(const std::filesystem::path& file, std::string_view bytes) override {
    int fd = open_for_append(file);
    // O_CREAT makes a missing file but not a missing folder, so ENOENT here points at the folder.
    // The second open alone decides the result, whatever `ec` holds.
    if (fd < 0 && errno == ENOENT) {
      std::error_code ec;
      std::filesystem::create_directories(file.parent_path(), ec);
      // The log says what the user did: its folder is theirs alone, as XDG asks of state folders.
      if (!ec) std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all, ec);
      fd = open_for_append(file);
    }
    if (fd < 0) return false;
    // One write per line: with O_APPEND another process's lines land between, never inside.
    bool written = true;
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        written = false;
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return written;
  }

  bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
};

}  // namespace

std::filesystem::path xdg_log_folder(const char* state_home, const char* home, std::string_view bundle_id) {
  std::filesystem::path base;
  // An unset variable arrives as null and, like an empty or relative one, falls through to the
  // next choice: with only HOME=/home/u the base is /home/u/.local/state.
  if (is_absolute(state_home))
    base = state_home;
  else if (is_absolute(home))
    base = std::filesystem::path(home) / ".local" / "state";
  else
    return {};
  return base / std::string(bundle_id);
}

LogFiles& system_log_files() {
  static PosixLogFiles files;
  return files;
}

}  // namespace mh::platform
