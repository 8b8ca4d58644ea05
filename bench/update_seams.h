#pragma once
// The seams of one measured update run: the machine's real files (except that "the running
// executable" is a temporary copy), the real libcurl client, and recorders for the window shell,
// the URL opener and process starts so the run ends without starting or stopping anything.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/package_marker.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/url_opener.h"

namespace mh::bench {

class RecordingShell final : public platform::Shell {
public:
  std::size_t events = 0;
  nlohmann::json last_payload;
  bool exit_requested = false;

  void navigate_main_window(const std::string&) override {}
  void stop_loading() override {}
  // Only the last payload is kept: the recorder must not grow with the download.
  void emit_event(const std::string&, const nlohmann::json& payload) override {
    ++events;
    last_payload = payload;
  }
  bool exit(int) override {
    exit_requested = true;
    return true;
  }
  void restart() override {}
};

class NoOpener final : public platform::UrlOpener {
public:
  std::expected<void, std::string> open(const std::string&) override { return {}; }
};

class RecordingProcesses final : public platform::Processes {
public:
  std::vector<std::filesystem::path> started;
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>&) override {
    started.push_back(program);
    return {};
  }
};

class UnmarkedPackage final : public platform::PackageMarker {
public:
  platform::PackageType package_type() const override { return platform::PackageType::Unknown; }
};

// The real file system, with the running executable moved to a copy the run may replace.
class CopiedExecutableFiles final : public platform::FileSystem {
public:
  explicit CopiedExecutableFiles(std::filesystem::path executable) : executable_(std::move(executable)) {}

  std::expected<std::filesystem::path, std::string> executable_path() const override { return executable_; }
  bool exists(const std::filesystem::path& path) const override { return real().exists(path); }
  bool is_regular_file(const std::filesystem::path& path) const override { return real().is_regular_file(path); }
  std::expected<std::vector<std::string>, std::string> entry_names(const std::filesystem::path& folder) const override {
    return real().entry_names(folder);
  }
  std::expected<void, std::string> remove_file(const std::filesystem::path& path) override {
    return real().remove_file(path);
  }
  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    return real().rename_replacing(from, to);
  }
  std::expected<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& mode_from) override {
    return real().write_file(path, bytes, mode_from);
  }
  std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) const override {
    return real().read_file(path);
  }

private:
  static platform::FileSystem& real() { return platform::system_file_system(); }
  std::filesystem::path executable_;
};

}  // namespace mh::bench
