#include "lib/update/installer_handoff.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "lib/runtime/log.h"
#include "lib/seams/files.h"
#include "lib/seams/process.h"
#include "lib/seams/shell.h"
#include "lib/seams/url_opener.h"
#include "lib/update/failure_text.h"
#include "lib/update/progress.h"

namespace mh::update {
namespace {

constexpr std::string_view kInstalledButNotStarted = "Đã cài bản mới nhưng không thể tự mở lại ứng dụng:";

}  // namespace

InstallerCommand installer_command(const Installer& installer, const std::filesystem::path& installer_file) {
  if (installer.kind == InstallerKind::Msi)
    return {"msiexec.exe", {"/i", installer_file.string(), "/passive", "MOONHARBOR_UPDATE=1", "MOONHARBOR_RELAUNCH=1"}};
  return {installer_file, {"/passive", "/update"}};
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path,
                                                  const platform::FileSystem& files) {
  while (!search_path.empty()) {
    const auto cut = search_path.find(':');
    const std::filesystem::path folder(std::string(search_path.substr(0, cut)));
    search_path = cut == std::string_view::npos ? std::string_view() : search_path.substr(cut + 1);
    if (!folder.is_absolute()) continue;
    auto candidate = folder / std::string(name);
    if (files.is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<InstallerCommand> apt_install_command(const std::filesystem::path& package_file,
                                                    std::string_view search_path, const platform::FileSystem& files) {
  auto pkexec = find_program("pkexec", search_path, files);
  auto apt_get = find_program("apt-get", search_path, files);
  if (!pkexec || !apt_get) return std::nullopt;
  // apt-get takes an argument as a package file only when it names a path, as an absolute one does.
  return InstallerCommand{*pkexec, {apt_get->string(), "install", "--yes", package_file.string()}};
}

std::string package_install_failure(int status) {
  const std::string code = std::to_string(status);
  // pkexec ends with 126 when the consent dialog was dismissed and 127 when it was refused.
  if (status == 126 || status == 127) return "Chưa được cấp quyền quản trị để cài gói cập nhật (pkexec: " + code + ").";
  return "Trình cài gói apt-get kết thúc với mã lỗi " + code + ".";
}

std::string file_uri(const std::filesystem::path& absolute_path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 0xF];
    }
  }
  return uri;
}

std::string system_search_path() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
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

std::expected<std::filesystem::path, std::string> make_system_temporary_folder() {
  std::error_code ec;
  auto root = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(std::string("failed to create temporary directory"));
  return make_temporary_folder(root);
}

SystemInstallerHandoff::SystemInstallerHandoff(platform::FileSystem& files, platform::Processes& processes,
                                               platform::Shell& shell, platform::UrlOpener& opener, Options options)
    : files_(files), processes_(processes), shell_(shell), opener_(opener), options_(std::move(options)) {}

std::expected<void, std::string> SystemInstallerHandoff::start(const Installer& installer,
                                                               const std::filesystem::path& file) {
  if (installer.kind != InstallerKind::Deb) {
    auto command = installer_command(installer, file);
    return processes_.start_detached(command.program, command.args);
  }
  if (auto command = apt_install_command(file, options_.search_path(), files_)) return install_package(*command, file);
  return opener_.open(file_uri(file));
}

std::expected<void, std::string> SystemInstallerHandoff::install_package(const InstallerCommand& command,
                                                                         const std::filesystem::path& file) {
  auto status = processes_.run_to_end(command.program, command.args);
  // apt-get is done with the package, whatever came of it.
  (void)files_.remove_file(file);
  std::error_code ec;
  std::filesystem::remove(file.parent_path(), ec);
  if (!status) return std::unexpected(status.error());
  if (*status != 0) return std::unexpected(package_install_failure(*status));
  // The package put the new version where this one was started from.
  auto exe = files_.executable_path();
  if (!exe) return failure(kInstalledButNotStarted, exe.error());
  emit_update_progress(shell_, {"restarting", 100, 0, 0, kRestartingDetail});
  shell_.release_instance();
  if (auto started = processes_.start_detached(*exe, {}); !started) {
    shell_.reclaim_instance();
    return failure(kInstalledButNotStarted, started.error());
  }
  return {};
}

std::string SystemInstallerHandoff::hand_off(const Installer& installer) {
  auto folder = options_.make_folder();
  if (!folder) return folder.error();
  // Only the name is taken, whatever the installer record carries; it stays inside the folder.
  auto name = std::filesystem::path(installer.file_name).filename();
  auto file = *folder / (name.empty() ? std::filesystem::path("installer") : name);
  // A hand-off that fails leaves nothing behind: neither the installer (whole or cut short) nor
  // its folder.
  auto give_up = [&](const std::string& cause) {
    (void)files_.remove_file(file);
    std::error_code ec;
    std::filesystem::remove(*folder, ec);
    return cause;
  };
  platform::WriteOptions written_as;
  written_as.executable = installer.kind == InstallerKind::Exe;  // started directly
  if (auto written = files_.write_file(file, installer.bytes, written_as); !written) return give_up(written.error());
  if (auto started = start(installer, file); !started) return give_up(started.error());
  runtime::log("update", "installer handed over, the client ends");
  // The installer replaces this program's files: the process must end, through the shell when it
  // can, and at once when the shell cannot (or does not within the grace time).
  if (shell_.exit(0)) std::this_thread::sleep_for(options_.exit_grace);
  options_.end_process(0);
  std::abort();  // not reached: ending the process does not return
}

}  // namespace mh::update
