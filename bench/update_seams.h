#pragma once
// The seams of one measured update run besides the real files and the real libcurl client:
// recorders for the window shell, the URL opener and process starts so the run ends without
// starting or stopping anything, and the run over them.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/native/support/real_files.h"
#include "lib/manifest/app_manifest.h"
#include "lib/update/perform.h"
#include "platform/http.h"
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
  // Only the last payload is kept: the recorder must not grow with the download.
  void emit_event(const std::string&, const nlohmann::json& payload) override {
    ++events;
    last_payload = payload;
  }
  bool exit(int) override {
    exit_requested = true;
    return true;
  }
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

// A Base64 key or signature as the runner wrote it, without a final line break.
inline std::string read_trimmed_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// "The running executable" of a measured run: a copy of this program in `work`, which the run may
// replace.
inline std::filesystem::path copy_of_this_program(const std::filesystem::path& work) {
  const auto executable = work / "moonharbor";
  std::filesystem::copy_file("/proc/self/exe", executable, std::filesystem::copy_options::overwrite_existing);
  return executable;
}

// The seams of a portable copy of version 1.0.0 whose official server is `origin`,
// with the given update key, over the recorders and the caller's files and HTTP client. perform()
// runs one whole update from that server with the exit stubbed.
class UpdateRun {
 public:
  UpdateRun(std::string origin, std::string public_key, platform::FileSystem& files, platform::HttpClient& http)
      : origin_(std::move(origin)),
        manifest_(make_manifest(origin_, std::move(public_key))),
        seams_{shell, opener_, files, processes, http, marker_} {}

  std::expected<nlohmann::json, std::string> perform() {
    update::UpdateRunOptions options;
    options.run_later = [](std::chrono::milliseconds, std::function<void()>) {};
    options.end_process = [](int) {};
    return update::perform_desktop_update(seams_, manifest_, origin_, options);
  }

  RecordingShell shell;
  RecordingProcesses processes;

 private:
  static manifest::AppManifest make_manifest(const std::string& origin, std::string public_key) {
    manifest::AppManifest manifest;
    manifest.identity.version = "1.0.0";
    manifest.update.public_key = std::move(public_key);
    manifest.official_origins = {origin};
    return manifest;
  }

  std::string origin_;
  NoOpener opener_;
  UnmarkedPackage marker_;
  manifest::AppManifest manifest_;
  update::UpdateSeams seams_;
};

}  // namespace mh::bench
