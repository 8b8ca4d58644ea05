#pragma once
// Start-up of the shell as a small orchestrator over injected steps, so tests drive the order.
//
// Usage in src/main.cpp:
//   MyShellBuilder shell{...};                      // the GTK backend's mh::app::ShellBuilder
//   mh::app::StartupSteps steps{mh::platform::system_file_system()};
//   mh::runtime::end_process(mh::app::run_startup(shell, steps));
//
// run_startup: side-file clean-up (executable path, side file, delete, one retry 800 ms later on a
// detached thread), then shell.add_url_opener(), shell.add_navigation_guard(),
// shell.add_commands(), shell.set_setup(run_setup), then the manifest built on a thread with an
// 8 MiB stack and joined, then shell.build(manifest) and shell.run(). The backend's run() calls
// the setup step once when its loop is ready, with a SetupHost and the manifest given to build().
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "lib/manifest/app_manifest.h"
#include "lib/runtime/delayed.h"
#include "lib/seams/files.h"
#include "lib/seams/log_files.h"
#include "lib/seams/package_marker.h"

namespace mh::app {

inline constexpr std::size_t kManifestStackBytes = std::size_t{8} * 1024 * 1024;
inline constexpr std::chrono::milliseconds kSideFileRetryDelay{800};
// Exit status of every start-up failure that stops the process.
inline constexpr int kFailureExitCode = 101;

// What the setup step may do with the running loop; the backend implements it.
class SetupHost {
 public:
  virtual ~SetupHost() = default;
  virtual std::expected<void, std::string> register_updater(const manifest::UpdateSettings& settings) = 0;
  // Creates the window from the entry with the download hook attached; the window opens on the
  // launcher page. The handle is not returned: later code reaches the window through the shell.
  virtual std::expected<void, std::string> create_window(const manifest::WindowEntry& entry) = 0;
};

using SetupStep =
    std::function<std::expected<void, std::string>(SetupHost& host, const manifest::AppManifest& manifest)>;

// The window shell as start-up assembles it; the backend implements it.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  // Registrations, called in this order before the manifest exists.
  virtual void add_url_opener() = 0;
  // The launcher-nav guard: every navigation of the window passes it.
  virtual void add_navigation_guard() = 0;
  virtual void add_commands() = 0;
  virtual void set_setup(SetupStep setup) = 0;
  // Builds the application from the manifest (web context, asset scheme, bridge). The manifest
  // stays valid for the rest of the process.
  virtual std::expected<void, std::string> build(const manifest::AppManifest& manifest) = 0;
  // Runs the event loop on the calling (main) thread and calls the setup step once it is ready.
  // Returns the exit status when the main window closes, or the setup step's error, after which
  // the loop must not go on.
  virtual std::expected<int, std::string> run() = 0;
};

using ManifestBuilder = std::function<std::expected<manifest::AppManifest, std::string>()>;
// Runs `body` on a new thread with the given stack size and joins it.
using RunOnThread = std::function<std::expected<void, std::string>(std::size_t, std::function<void()>)>;

// Runs `body` on a pthread with `stack_bytes` of stack and waits for it. Error text
// "unable to create thread with 8MiB stack" when the thread cannot be made. Exceptions from
// `body` are swallowed on that thread.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

struct StartupSteps {
  platform::FileSystem& files;
  runtime::RunLater run_later = runtime::run_detached_after;
  ManifestBuilder build_manifest = [] { return manifest::build_app_manifest(); };
  RunOnThread run_on_thread = run_on_thread_with_stack;
  std::ostream* errors = nullptr;  // standard error when null
  // The support log's files, and how this copy was packaged for its start line; without files (as
  // in most tests) the process keeps no log.
  platform::LogFiles* log_files = nullptr;
  const platform::PackageMarker* package_marker = nullptr;
};

// Steps 1 to 3: deletes the side file of an earlier portable update, if any, with one delayed
// retry on a detached thread when the first delete fails. Never waits, never reports.
void clean_up_side_file(platform::FileSystem& files, const runtime::RunLater& run_later);

// The setup step: updater facility, then the window from the first entry ("missing main window
// config" when there is none).
std::expected<void, std::string> run_setup(SetupHost& host, const manifest::AppManifest& manifest);

// The whole start-up; returns the exit status for end_process. Once the manifest is built, the
// support log starts with the version and the install kind. Failures write their message to
// `steps.errors` and to the log, and return kFailureExitCode.
int run_startup(ShellBuilder& shell, StartupSteps steps);

}  // namespace mh::app
