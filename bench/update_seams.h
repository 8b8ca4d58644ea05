#pragma once
// The seams of one measured update run besides the real files and the real libcurl client:
// recorders for the window shell, the URL opener and process starts so the run ends without
// starting or stopping anything.
#include <cstddef>
#include <string>
#include <vector>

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

}  // namespace mh::bench
