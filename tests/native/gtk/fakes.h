#pragma once
// Seams for GTK-level tests: nothing reaches the machine's files, processes or network.
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/http.h"
#include "platform/package_marker.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/url_opener.h"

namespace mh_test {

struct NullShell final : mh::platform::Shell {
  void navigate_main_window(const std::string&) override {}
  void emit_event(const std::string&, const nlohmann::json&) override {}
  // True reports the exit as delivered, yet nothing ends: the caller's code after it still runs.
  bool exit(int) override { return true; }
};

struct RecordingOpener final : mh::platform::UrlOpener {
  std::mutex mutex;
  std::vector<std::string> opened;
  // Read under the mutex but public, so set it before calls can start or while holding the lock.
  std::string failure;  // non-empty: every open fails with it
  std::expected<void, std::string> open(const std::string& uri) override {
    std::lock_guard lock(mutex);
    // Recorded before the failure check, so a refused open shows up in the list too.
    opened.push_back(uri);
    if (!failure.empty()) return std::unexpected(failure);
    return {};
  }
};

// Changes report success but store nothing: after write_file succeeds, exists is still false and
// read_file still fails.
struct NoFiles final : mh::platform::FileSystem {
  std::filesystem::path executable;  // empty: the path cannot be determined
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    if (executable.empty()) return std::unexpected("no executable");
    return executable;
  }
  bool exists(const std::filesystem::path&) const override { return false; }
  bool is_regular_file(const std::filesystem::path&) const override { return false; }
  std::expected<void, std::string> remove_file(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> rename_replacing(const std::filesystem::path&,
                                                    const std::filesystem::path&) override {
    return {};
  }
  std::expected<void, std::string> write_file(const std::filesystem::path&, std::span<const std::uint8_t>,
                                              const mh::platform::WriteOptions&) override {
    return {};
  }
  std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path&) const override {
    return std::unexpected("no file");
  }
};

struct RecordingProcesses final : mh::platform::Processes {
  std::mutex mutex;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex);
    // Program and arguments stay separate, so a test can compare each argument exactly; no process
    // starts.
    started.emplace_back(program, args);
    return {};
  }
};

// Fails before any response, so neither the head handler nor the chunk handler is called.
struct NoHttp final : mh::platform::HttpClient {
  std::expected<mh::platform::HttpHead, std::string> get(const mh::platform::HttpRequest&,
                                                         const mh::platform::HttpHeadHandler&,
                                                         const mh::platform::HttpChunkHandler&) override {
    return std::unexpected("no network");
  }
};

struct NoMarker final : mh::platform::PackageMarker {
  mh::platform::PackageType package_type() const override { return mh::platform::PackageType::Unknown; }
};

}  // namespace mh_test
