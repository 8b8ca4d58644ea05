#include "lib/seams/package_marker.h"

#include <array>

namespace mh::platform {
namespace {

// The one place the tag is spelled out. `volatile` makes every read go to the bytes in the file
// as the packaging step left them, instead of to a value the compiler folded at build time.
[[gnu::used]] volatile char package_marker[kPackageMarkerTagSize + kPackageMarkerValueSize] = "MHPKGTYPE:none";

class ExecutablePackageMarker final : public PackageMarker {
 public:
  PackageType package_type() const override {
    std::array<char, kPackageMarkerValueSize> field{};
    for (std::size_t i = 0; i < field.size(); ++i) field[i] = package_marker[kPackageMarkerTagSize + i];
    return package_type_from_marker_value(std::string_view(field.data(), field.size()));
  }
};

}  // namespace

const PackageMarker& system_package_marker() {
  static const ExecutablePackageMarker marker;
  return marker;
}

}  // namespace mh::platform
