#pragma once
// The rules behind detect_install_kind and the manifest entry keys, as plain functions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/seams/files.h"
#include "lib/seams/package_marker.h"
#include "lib/update/capability.h"
#include "lib/update/installer_format.h"
#include "lib/update/platform_rules.h"

namespace mh::update {

inline constexpr std::string_view kUninstallerName = "uninstall.exe";

// Two file names as a file system that compares them this way sees them (letter case folded for
// ASCII letters only, as the uninstaller's name is plain ASCII).
bool same_file_name(std::string_view a, std::string_view b, FileNameCase name_case);

// Whether `folder` holds a regular file (links followed) named "uninstall.exe".
bool has_uninstaller(const platform::FileSystem& files, const std::filesystem::path& folder, FileNameCase name_case);

InstallKind detect_install_kind(platform::PackageType package_type, const platform::FileSystem& files,
                                FileNameCase name_case);

// The manifest entry key the update run sets: "<prefix>-msi", "<prefix>-portable" and
// "<prefix>-deb"; an NSIS copy leaves the facility's default keys (see default_entry_keys).
std::optional<std::string> configured_entry_key(InstallKind kind, std::string_view prefix = kEntryKeyPrefix);

// Whether an installed copy hands this verified installer to the system: a package copy takes
// only a Debian package, an MSI or NSIS copy an MSI package or an executable installer. Anything
// else is refused as no installer at all.
bool installer_fits(InstallKind kind, InstallerKind installer);

}  // namespace mh::update
