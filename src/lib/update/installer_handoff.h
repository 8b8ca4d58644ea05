#pragma once
// Handing a verified installer to the system: written into a new temporary folder, started in
// passive update mode, and this process ended so that the installer can replace its files.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/update/installer_format.h"

namespace mh::platform {
class FileSystem;
class Processes;
class Shell;
}  // namespace mh::platform

namespace mh::update {

class InstallerHandoff {
public:
  virtual ~InstallerHandoff() = default;
  // Success means the installer runs and this process is on its way out; the error is the cause
  // text after "Cài đặt tự động thất bại:".
  virtual std::expected<void, std::string> hand_off(const Installer& installer) = 0;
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

// A new, empty folder under `root` (the system's temporary folder in production), or
// "failed to create temporary directory".
std::expected<std::filesystem::path, std::string> make_temporary_folder(const std::filesystem::path& root);

// Ends the process at once with `code`, without unwinding; standard streams are flushed first.
[[noreturn]] void end_process_now(int code);

class SystemInstallerHandoff final : public InstallerHandoff {
public:
  struct Options {
    std::function<std::expected<std::filesystem::path, std::string>()> make_folder = [] {
      return make_temporary_folder(std::filesystem::temp_directory_path());
    };
    // How long the shell may take to end the process once asked, before it is ended at once.
    std::chrono::milliseconds exit_grace{5000};
    std::function<void(int)> end_process = end_process_now;
  };

  SystemInstallerHandoff(platform::FileSystem& files, platform::Processes& processes, platform::Shell& shell,
                         Options options);
  SystemInstallerHandoff(platform::FileSystem& files, platform::Processes& processes, platform::Shell& shell)
      : SystemInstallerHandoff(files, processes, shell, Options{}) {}

  std::expected<void, std::string> hand_off(const Installer& installer) override;

private:
  platform::FileSystem& files_;
  platform::Processes& processes_;
  platform::Shell& shell_;
  Options options_;
};

}  // namespace mh::update
