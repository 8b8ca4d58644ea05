#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "lib/seams/files.h"

namespace mh::platform {
namespace {

std::string os_error(int code) { return std::system_category().message(code); }

constexpr std::size_t kFlushSliceBytes = 8u << 20;

// Read once, as the program starts: after a portable swap /proc/self/exe names the file the
// running image was moved to, and once that side file is deleted "<path> (deleted)"; the swap and
// the restart must keep using the path the copy was started from.
const std::expected<std::filesystem::path, std::string>& startup_executable_path() {
  static const auto path = []() -> std::expected<std::filesystem::path, std::string> {
    std::error_code ec;
    auto read = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return read;
  }();
  return path;
}
[[maybe_unused]] const bool startup_executable_path_taken = (startup_executable_path(), true);

// flock: bound to the open file, so a second open in this process conflicts like another
// process would, and the system drops it when the process ends however it ends.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return startup_executable_path();
  }

  bool exists(const std::filesystem::path& path) const override {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  }

  bool is_regular_file(const std::filesystem::path& path) const override {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  }

  std::expected<std::vector<std::string>, std::string> entry_names(const std::filesystem::path& folder) const override {
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) return std::unexpected(ec.message());
    return names;
  }

  std::expected<void, std::string> remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
  }

  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
  }

  std::expected<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                              const WriteOptions& options) override {
    mode_t mode = options.executable ? 0777 : 0666;
    bool exact_mode = false;
    if (!options.mode_from.empty()) {
      struct stat source{};
      if (::stat(options.mode_from.c_str(), &source) != 0) return std::unexpected(os_error(errno));
      mode = source.st_mode & 07777;
      exact_mode = true;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(os_error(errno));
    // The umask (or an existing file's old mode) must not change the mode the file takes over.
    if (exact_mode && ::fchmod(fd, mode) != 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error(error));
    }
    // A file to be flushed is written in slices, each one sent on to the disk as soon as it is in
    // the page cache, so the disk writes while the rest is copied and the final sync finds most
    // of the file already written.
    const std::size_t slice = options.flush ? kFlushSliceBytes : bytes.size();
    std::size_t written = 0;
    while (written < bytes.size()) {
      const std::size_t end = std::min(bytes.size(), written + slice);
      const std::size_t from = written;
      while (written < end) {
        ssize_t n = ::write(fd, bytes.data() + written, end - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          int error = errno;
          ::close(fd);
          return std::unexpected(os_error(error));
        }
        written += static_cast<std::size_t>(n);
      }
      // Only a hint: the sync below is what the caller relies on.
      if (options.flush)
        (void)::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(end - from), SYNC_FILE_RANGE_WRITE);
    }
    if (options.flush && ::fsync(fd) != 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(os_error(error));
    }
    if (::close(fd) != 0) return std::unexpected(os_error(errno));
    return {};
  }

  std::expected<void, std::string> link_file(const std::filesystem::path& from,
                                             const std::filesystem::path& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
    return {};
  }

  std::expected<std::unique_ptr<FileLock>, std::string> try_lock_file(const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error(errno));
    int locked;
    do locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return nullptr;
      return std::unexpected(os_error(error));
    }
    return std::make_unique<PosixFileLock>(fd);
  }

  std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) const override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(os_error(error));
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
  }
};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem files;
  return files;
}

}  // namespace mh::platform
