#pragma once
// How the running executable was packaged. The packaging step writes the type into a fixed-width
// marker compiled into the executable (tools/mark-package); the portable file stays unmarked and
// a copy keeps its mark.
#include <cstddef>
#include <string_view>

namespace mh::platform {

enum class PackageType { Unknown, Msi, Nsis, Deb, Other };

class PackageMarker {
 public:
  virtual ~PackageMarker() = default;
  virtual PackageType package_type() const = 0;
};

// Reads the marker of the running executable.
const PackageMarker& system_package_marker();

// Marker layout: the tag, then a value field of kPackageMarkerValueSize bytes holding a lower-case
// name padded with NUL bytes. The tag text itself is spelled out only where the marker is defined
// and in the marking tool, so that it occurs exactly once in the executable.
inline constexpr std::size_t kPackageMarkerTagSize = 10;  // "MHPKGTYPE:"
inline constexpr std::size_t kPackageMarkerValueSize = 16;

// The value field's text up to its first NUL: "none" (unmarked), "msi", "nsis", "deb"; anything
// else is a package format this program does not update through.
constexpr PackageType package_type_from_marker_value(std::string_view field) {
  auto end = field.find('\0');
  auto value = field.substr(0, end == std::string_view::npos ? field.size() : end);
  if (value == "msi") return PackageType::Msi;
  if (value == "nsis") return PackageType::Nsis;
  if (value == "deb") return PackageType::Deb;
  if (value.empty() || value == "none") return PackageType::Unknown;
  return PackageType::Other;
}

}  // namespace mh::platform
