/*
 * Works out how the running copy was installed and what follows from that. The package marker is
 * asked first, and an uninstaller beside the executable is the fallback evidence for an NSIS copy.
 * The resulting kind then gives the text for the page, the manifest entry key and the installer
 * formats that fit.
 */
#include "lib/update/capability.h"

#include "lib/text/ascii.h"
#include "lib/update/install_kind.h"

namespace mh::update {

std::string install_kind_text(InstallKind kind, std::string_view system) {
  std::string_view name = "portable";
  switch (kind) {
    case InstallKind::Nsis:
      name = "nsis";
      break;
    case InstallKind::Msi:
      name = "msi";
      break;
    case InstallKind::Deb:
      name = "deb";
      break;
    case InstallKind::Portable:
      break;
  }
  return std::string(system) + "-" + std::string(name);
}

bool same_file_name(std::string_view a, std::string_view b, FileNameCase name_case) {
  if (name_case == FileNameCase::Sensitive) return a == b;
  return text::equal_ignoring_ascii_case(a, b);
}

bool has_uninstaller(const platform::FileSystem& files, const std::filesystem::path& folder, FileNameCase name_case) {
  // A case-sensitive system needs just one lookup. Otherwise the folder is listed, so that
  // "Uninstall.EXE" is found too; a folder that cannot be listed counts as having no uninstaller.
  if (name_case == FileNameCase::Sensitive) return files.is_regular_file(folder / kUninstallerName);
  auto names = files.entry_names(folder);
  if (!names) return false;
  for (const auto& name : *names)
    if (same_file_name(name, kUninstallerName, name_case) && files.is_regular_file(folder / name)) return true;
  return false;
}

InstallKind detect_install_kind(platform::PackageType package_type, const platform::FileSystem& files,
                                FileNameCase name_case) {
  // An explicit marker wins over anything found in the folder. Without one of these three, the
  // executable's folder decides, and an unknown executable path falls back to Portable.
  if (package_type == platform::PackageType::Msi) return InstallKind::Msi;
  if (package_type == platform::PackageType::Nsis) return InstallKind::Nsis;
  if (package_type == platform::PackageType::Deb) return InstallKind::Deb;
  auto exe = files.executable_path();
  if (!exe || !exe->has_parent_path()) return InstallKind::Portable;
  return has_uninstaller(files, exe->parent_path(), name_case) ? InstallKind::Nsis : InstallKind::Portable;
}

InstallKind detect_install_kind(const platform::PackageMarker& package_marker, const platform::FileSystem& files) {
  return detect_install_kind(package_marker.package_type(), files, kFileNameCase);
}

std::optional<std::string> configured_entry_key(InstallKind kind, std::string_view prefix) {
  switch (kind) {
    case InstallKind::Msi:
      return std::string(prefix) + "-msi";
    case InstallKind::Portable:
      return std::string(prefix) + "-portable";
    case InstallKind::Deb:
      return std::string(prefix) + "-deb";
    // No key for NSIS: the empty result tells the caller to keep the default entry keys.
    case InstallKind::Nsis:
      break;
  }
  return std::nullopt;
}

bool installer_fits(InstallKind kind, InstallerKind installer) {
  // Deb and the other kinds never share a format: a Deb copy refuses MSI and EXE, and Msi, Nsis
  // and Portable all refuse a Debian package.
  if (kind == InstallKind::Deb) return installer == InstallerKind::Deb;
  return installer == InstallerKind::Msi || installer == InstallerKind::Exe;
}

nlohmann::json get_auto_update_capability(const platform::PackageMarker& package_marker,
                                          const platform::FileSystem& files) {
  // The kind is the one value that varies; mode and supported are constants.
  return nlohmann::json{{"installKind", install_kind_text(detect_install_kind(package_marker, files))},
                        {"mode", "desktop"},
                        {"supported", true}};
}

}  // namespace mh::update
