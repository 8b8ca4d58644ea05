// The Windows file services behind platform::FileSystem, on the wide-character API so that any
// folder name the user chose works.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "lib/seams/files.h"
#include "platform/win32/text.h"

namespace mh::platform {
namespace {

using win32::last_error_text;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now and reports whether the system accepted it (the last write may fail here).
  bool close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// The attributes of what the path finally names: a link or junction is followed to its target,
// and a dangling one names nothing.
std::optional<DWORD> target_attributes(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return attributes;
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT resolves the link; no access right is needed to
  // read the target's attributes, so a file someone holds open still answers.
  Handle target(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(target.get(), &info)) return std::nullopt;
  return info.dwFileAttributes;
}

// A byte-range lock over the whole lock file, held through its handle: a second handle, in this
// process or another, cannot take it, and the system releases it when the process ends.
class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(HANDLE handle) : handle_(handle) {}
  ~Win32FileLock() override {
    OVERLAPPED at{};
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &at);
    CloseHandle(handle_);
  }
  Win32FileLock(const Win32FileLock&) = delete;
  Win32FileLock& operator=(const Win32FileLock&) = delete;

 private:
  HANDLE handle_;
};

class Win32FileSystem final : public FileSystem {
 public:
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    // Paths may pass MAX_PATH; the buffer grows until the whole name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return std::unexpected(last_error_text());
      if (length < buffer.size()) {
        buffer.resize(length);
        return std::filesystem::path(buffer);
      }
      if (buffer.size() >= 32768) return std::unexpected(win32::error_text(ERROR_INSUFFICIENT_BUFFER));
      buffer.resize(buffer.size() * 2);
    }
  }

  bool exists(const std::filesystem::path& path) const override { return target_attributes(path).has_value(); }

  bool is_regular_file(const std::filesystem::path& path) const override {
    auto attributes = target_attributes(path);
    return attributes && !(*attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
  }

  std::expected<std::vector<std::string>, std::string> entry_names(const std::filesystem::path& folder) const override {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    std::vector<std::string> names;
    do {
      std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
    } while (FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return std::unexpected(win32::error_text(error));
    return names;
  }

  std::expected<void, std::string> remove_file(const std::filesystem::path& path) override {
    if (!DeleteFileW(path.c_str())) return std::unexpected(last_error_text());
    return {};
  }

  // Windows lets a running executable be renamed (not deleted or overwritten): the portable swap
  // relies on that.
  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::unexpected(last_error_text());
    return {};
  }

  // Windows has no permission bits to take over: whether a file runs follows from its name.
  std::expected<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                              const WriteOptions& options) override {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_error_text());
    std::size_t written = 0;
    while (written < bytes.size()) {
      auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
      DWORD done = 0;
      if (!WriteFile(file.get(), bytes.data() + written, chunk, &done, nullptr))
        return std::unexpected(last_error_text());
      written += done;
    }
    // The system keeps written bytes in its cache; they reach the disk when the handle is flushed.
    if (options.flush && !FlushFileBuffers(file.get())) return std::unexpected(last_error_text());
    if (!file.close()) return std::unexpected(last_error_text());
    return {};
  }

  std::expected<std::unique_ptr<FileLock>, std::string> try_lock_file(const std::filesystem::path& path) override {
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    OVERLAPPED at{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
      DWORD error = GetLastError();
      CloseHandle(handle);
      if (error == ERROR_LOCK_VIOLATION) return nullptr;
      return std::unexpected(win32::error_text(error));
    }
    return std::make_unique<Win32FileLock>(handle);
  }

  std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) const override {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_error_text());
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
      DWORD done = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &done, nullptr)) return std::unexpected(last_error_text());
      if (done == 0) break;
      bytes.insert(bytes.end(), buffer, buffer + done);
    }
    return bytes;
  }
};

}  // namespace

FileSystem& system_file_system() {
  static Win32FileSystem files;
  return files;
}

}  // namespace mh::platform
