#pragma once
// How this copy was installed, and the record `get_auto_update_capability` answers with.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/update/platform_rules.h"

namespace mh::platform {
class FileSystem;
class PackageMarker;
}  // namespace mh::platform

namespace mh::update {

// Deb: a copy installed from the Debian package, which marks its executable so.
enum class InstallKind { Nsis, Msi, Portable, Deb };

// "<system>-nsis", "-msi", "-portable", "-deb": "windows-nsis", "windows-msi", "windows-portable"
// on Windows; "linux-portable" and "linux-deb" are the kinds a Linux copy can be.
std::string install_kind_text(InstallKind kind, std::string_view system = kInstallKindSystem);

InstallKind detect_install_kind(const platform::PackageMarker& package_marker, const platform::FileSystem& files);

// {"installKind": ..., "mode": "desktop", "supported": true}, worked out anew on every call.
nlohmann::json get_auto_update_capability(const platform::PackageMarker& package_marker,
                                          const platform::FileSystem& files);

}  // namespace mh::update
