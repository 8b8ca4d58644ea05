#pragma once
// Recognising a verified installer download: an MSI package, an executable, a ZIP holding one, or
// a Debian package.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mh::update {

enum class InstallerKind { Msi, Exe, Deb };

struct Installer {
  InstallerKind kind;
  std::vector<std::uint8_t> bytes;
  // A bare file name, never a path: "installer.msi" / "installer.exe" / "installer.deb" for a
  // plain download, the base name of the archive entry otherwise.
  std::string file_name;
};

// The cause text for a file that is none of the installers a copy can hand over.
inline constexpr std::string_view kNotAnInstaller = "invalid updater binary format";

// An entry unpacked from an archive may grow to this many bytes, whatever its header declares.
inline constexpr std::uint64_t max_unpacked_installer_size = std::uint64_t{1} << 30;

// A Debian package is an ar archive ("!<arch>" and a line break) whose first member is
// "debian-binary", as dpkg requires.
bool is_debian_package(const std::vector<std::uint8_t>& file);

std::expected<Installer, std::string> recognize_installer(std::vector<std::uint8_t> file);
std::expected<Installer, std::string> recognize_installer(std::vector<std::uint8_t> file,
                                                          std::uint64_t max_unpacked_size);

}  // namespace mh::update
