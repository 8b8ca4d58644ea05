#pragma once
// One update run of the desktop copy from a gateway: check, download, verify, install or swap.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "lib/runtime/delayed.h"
#include "lib/update/platform_rules.h"

namespace mh::platform {
class Shell;
class UrlOpener;
class FileSystem;
class Processes;
class HttpClient;
class PackageMarker;
}  // namespace mh::platform

namespace mh::manifest {
struct AppManifest;
}

namespace mh::update {

class InstallerHandoff;

// The seams one run reaches: progress, the single-instance claim and exit through the shell, a
// Debian package to the desktop's handler through the opener, the manifest and the files over
// HTTP, the executable and the installer through the files and processes, and how this copy was
// packaged.
struct UpdateSeams {
  platform::Shell& shell;
  platform::UrlOpener& opener;
  platform::FileSystem& files;
  platform::Processes& processes;
  platform::HttpClient& http;
  const platform::PackageMarker& package_marker;
};

// What a run needs beyond its seams and the manifest. Production uses the defaults; tests replace
// the hand-off, the timers and the process end, and run the other system's rules.
struct UpdateRunOptions {
  // Null: the system's hand-off over the seams' files, processes, shell and opener.
  InstallerHandoff* handoff = nullptr;
  runtime::RunLater run_later;           // empty: detached thread
  std::function<void(int)> end_process;  // empty: end at once
  std::string_view entry_key_prefix = kEntryKeyPrefix;
  std::string_view install_kind_system = kInstallKindSystem;
  ExecutableFormat executable_format = kExecutableFormat;
};

// Runs on the async run time (blocking). Resolves with the result object or rejects with the
// user-facing error text. Progress goes out as "qm-desktop-update" through the shell. The
// manifest gives the official origins, the update settings and this copy's version.
std::expected<nlohmann::json, std::string> perform_desktop_update(const UpdateSeams& seams,
                                                                  const manifest::AppManifest& manifest,
                                                                  const std::string& server_url);

std::expected<nlohmann::json, std::string> perform_desktop_update(const UpdateSeams& seams,
                                                                  const manifest::AppManifest& manifest,
                                                                  const std::string& server_url,
                                                                  const UpdateRunOptions& options);

}  // namespace mh::update
