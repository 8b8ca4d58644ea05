#include "lib/update/installer_handoff.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace mh::update {

InstallerCommand installer_command(const Installer& installer, const std::filesystem::path& installer_file) {
  if (installer.kind == InstallerKind::Msi)
    return {"msiexec.exe", {"/i", installer_file.string(), "/passive", "MOONHARBOR_UPDATE=1", "MOONHARBOR_RELAUNCH=1"}};
  return {installer_file, {"/passive", "/update"}};
}

std::expected<std::filesystem::path, std::string> make_temporary_folder(const std::filesystem::path& root) {
  const std::string failure = "failed to create temporary directory";
  // The system's random source (getrandom on Linux, rand_s on Windows), so that the Windows
  // build, which has no libsodium, makes its folders the same way.
  std::optional<std::random_device> random;
  try {
    random.emplace();
  } catch (...) {
    return std::unexpected(failure);
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08x%08x", static_cast<unsigned>((*random)()), static_cast<unsigned>((*random)()));
    auto folder = root / ("moonharbor-update-" + std::string(hex));
    std::error_code ec;
    // create_directory reports false for a folder that already exists: never reuse one.
    if (std::filesystem::create_directory(folder, ec)) return folder;
    if (ec && ec != std::errc::file_exists) break;
  }
  return std::unexpected(failure);
}

void end_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

SystemInstallerHandoff::SystemInstallerHandoff(platform::FileSystem& files, platform::Processes& processes,
                                               platform::Shell& shell, Options options)
    : files_(files), processes_(processes), shell_(shell), options_(std::move(options)) {}

std::expected<void, std::string> SystemInstallerHandoff::hand_off(const Installer& installer) {
  auto folder = options_.make_folder();
  if (!folder) return std::unexpected(folder.error());
  // Only the name is taken, whatever the installer record carries; it stays inside the folder.
  auto name = std::filesystem::path(installer.file_name).filename();
  auto file = *folder / (name.empty() ? std::filesystem::path("installer") : name);
  if (auto written = files_.write_file(file, installer.bytes); !written) return std::unexpected(written.error());
  auto command = installer_command(installer, file);
  if (auto started = processes_.start_detached(command.program, command.args); !started)
    return std::unexpected(started.error());
  // The installer replaces this program's files: the process must end, through the shell when it
  // can, and at once when the shell cannot (or does not within the grace time).
  if (shell_.exit(0)) std::this_thread::sleep_for(options_.exit_grace);
  options_.end_process(0);
  return {};
}

}  // namespace mh::update
