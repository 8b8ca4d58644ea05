// The support log's files on Windows, on the wide-character API so that any profile folder works.
#include <windows.h>
#include <shlobj.h>

#include <system_error>

#include "lib/seams/log_files.h"
#include "platform/win32/text.h"

namespace mh::platform {
namespace {

HANDLE open_for_append(const std::filesystem::path& file) {
  // Shared for every use, so another copy of the client appends and rotates while this one logs.
  return CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WindowsLogFiles final : public LogFiles {
 public:
  std::filesystem::path log_folder(std::string_view bundle_id) const override {
    PWSTR local = nullptr;
    std::filesystem::path folder;
    // On failure the folder stays empty, which is how the caller learns there is none.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local)
      folder = std::filesystem::path(std::wstring(local)) / win32::widen(bundle_id);
    // The shell allocates this string and the caller must free it, so the path takes its own copy
    // first.
    if (local) CoTaskMemFree(local);
    return folder;
  }

  std::uint64_t size(const std::filesystem::path& file) const override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return 0;
    // The size comes in two 32-bit halves, and the high one is widened before the shift so its
    // bits survive: high 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  bool append(const std::filesystem::path& file, std::string_view bytes) override {
    HANDLE handle = open_for_append(file);
    // OPEN_ALWAYS creates a missing file but no folders, so this error means the folder is absent.
    // The last error must be read before another system call replaces it. As only one retry
    // follows, a folder that cannot be made ends in false below.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
      std::error_code ec;
      std::filesystem::create_directories(file.parent_path(), ec);
      handle = open_for_append(file);
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool written = true;
    while (!bytes.empty()) {
      DWORD n = 0;
      // A write that succeeds with zero bytes counts as failure; otherwise the loop would never
      // end.
      if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) || n == 0) {
        written = false;
        break;
      }
      bytes.remove_prefix(n);
    }
    CloseHandle(handle);
    return written;
  }

  bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }
};

}  // namespace

LogFiles& system_log_files() {
  static WindowsLogFiles files;
  return files;
}

}  // namespace mh::platform
