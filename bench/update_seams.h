#pragma once
// The seams of one measured update run besides the real files and the real libcurl client: the
// tests' fakes for the window shell, the URL opener and process starts, so the run ends without
// starting or stopping anything (the shell keeps one payload per percent step, a few kilobytes),
// and the run over them.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../tests/native/support/fakes.h"
#include "../tests/native/support/real_files.h"
#include "lib/manifest/app_manifest.h"
#include "lib/seams/http.h"
#include "lib/update/perform.h"

namespace mh::bench {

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

  test::FakeShell shell;
  test::FakeProcesses processes;

 private:
  static manifest::AppManifest make_manifest(const std::string& origin, std::string public_key) {
    manifest::AppManifest manifest;
    manifest.identity.version = "1.0.0";
    manifest.update.public_key = std::move(public_key);
    manifest.official_origins = {origin};
    return manifest;
  }

  std::string origin_;
  test::FakeOpener opener_;
  test::FakeMarker marker_;
  manifest::AppManifest manifest_;
  update::UpdateSeams seams_;
};

}  // namespace mh::bench
