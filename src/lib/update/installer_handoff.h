#pragma once
// Handing a verified installer to the system: written into a new temporary folder, started in
// passive update mode, and this process ended so that the installer can replace its files.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime/end_process.h"
#include "lib/update/installer_format.h"

namespace mh::platform {
class FileSystem;
class Processes;
class Shell;
class UrlOpener;
}  // namespace mh::platform

namespace mh::update {

class InstallerHandoff {
 public:
  virtual ~InstallerHandoff() = default;
  // Writes and starts the installer, then ends this process so that the installer can replace its
  // files: a hand-off that works never comes back. It returns only when it failed, with the cause
  // text that follows "Cài đặt tự động thất bại:".
  virtual std::string hand_off(const Installer& installer) = 0;
};

struct InstallerCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// What starts the installer: an MSI package through msiexec with its passive switch, an
// executable installer directly. The MOONHARBOR_* properties and the /passive /update switches
// are what our packaging's installers read to show progress only, run as an update and start the
// application again when done.
InstallerCommand installer_command(const Installer& installer, const std::filesystem::path& installer_file);

// The first folder of `search_path` (PATH's form: folders separated by ":") that holds a regular
// file `name`. Empty entries and relative folders are skipped: a program found through them would
// depend on the working folder.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path,
                                                  const platform::FileSystem& files);

// A Debian package goes to apt-get through pkexec where both are on the search path: pkexec asks
// for the administrator's consent, apt-get installs the package and what it depends on without
// asking more. Nothing where either is missing; the package then goes to the desktop's default
// handler for the file, its package installer.
//
// The hand-off waits for apt-get: the window stays until the package is installed, then the new
// version starts in its place; an install that failed (consent refused, apt-get's error) is
// reported like any failed hand-off, and this copy keeps running.
std::optional<InstallerCommand> apt_install_command(const std::filesystem::path& package_file,
                                                    std::string_view search_path, const platform::FileSystem& files);

// "file://" and the absolute path, every byte outside the unreserved characters and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& absolute_path);

// The cause text of a package install that ended with `status`: pkexec's own statuses say the
// administrator's consent was not given, any other is apt-get's.
std::string package_install_failure(int status);

// A new, empty folder under `root` (the system's temporary folder in production), or
// "failed to create temporary directory".
std::expected<std::filesystem::path, std::string> make_temporary_folder(const std::filesystem::path& root);

// A new folder under the system's temporary folder, or "failed to create temporary directory",
// also when the system cannot name that folder (a TMPDIR that is no folder, say).
std::expected<std::filesystem::path, std::string> make_system_temporary_folder();

// The PATH of this process, empty when it has none.
std::string system_search_path();

class SystemInstallerHandoff final : public InstallerHandoff {
 public:
  struct Options {
    std::function<std::expected<std::filesystem::path, std::string>()> make_folder = make_system_temporary_folder;
    // How long the shell may take to end the process once asked, before it is ended at once.
    std::chrono::milliseconds exit_grace{5000};
    // Ends the process; it does not return.
    std::function<void(int)> end_process = runtime::end_process;
    // Where a Debian package's installer is looked for (the process's PATH in production).
    std::function<std::string()> search_path = system_search_path;
  };

  SystemInstallerHandoff(platform::FileSystem& files, platform::Processes& processes, platform::Shell& shell,
                         platform::UrlOpener& opener, Options options);
  SystemInstallerHandoff(platform::FileSystem& files, platform::Processes& processes, platform::Shell& shell,
                         platform::UrlOpener& opener)
      : SystemInstallerHandoff(files, processes, shell, opener, Options{}) {}

  std::string hand_off(const Installer& installer) override;

 private:
  std::expected<void, std::string> start(const Installer& installer, const std::filesystem::path& file);
  // Installs the package `file` through apt-get and waits, then removes it; then starts the
  // installed version.
  std::expected<void, std::string> install_package(const InstallerCommand& command, const std::filesystem::path& file);

  platform::FileSystem& files_;
  platform::Processes& processes_;
  platform::Shell& shell_;
  platform::UrlOpener& opener_;
  Options options_;
};

}  // namespace mh::update
