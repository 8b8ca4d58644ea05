#pragma once
// Recognising a verified installer download: an MSI package, an executable, or a ZIP holding one.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace mh::update {

enum class InstallerKind { Msi, Exe };

struct Installer {
  InstallerKind kind;
  std::vector<std::uint8_t> bytes;
  // A bare file name, never a path: "installer.msi" / "installer.exe" for a plain download, the
  // base name of the archive entry otherwise.
  std::string file_name;
};

// An entry unpacked from an archive may grow to this many bytes, whatever its header declares.
inline constexpr std::uint64_t max_unpacked_installer_size = std::uint64_t{1} << 30;

std::expected<Installer, std::string> recognize_installer(std::vector<std::uint8_t> file);
std::expected<Installer, std::string> recognize_installer(std::vector<std::uint8_t> file,
                                                          std::uint64_t max_unpacked_size);

}  // namespace mh::update
