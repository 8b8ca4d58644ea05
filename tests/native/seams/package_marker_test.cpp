// The package marker's value field, as the running executable and the marking tool read it.
#include "lib/seams/package_marker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mh::platform::PackageType;

struct ValueCase {
  std::string field;
  PackageType expected;
};

// Any value other than the three package formats must not send a copy down an installer path.
TEST(PackageTypeFromMarkerValue, ReadsTheValueUpToItsFirstNul) {
  const ValueCase cases[] = {
      {std::string("none\0\0\0\0\0\0\0\0\0\0\0\0", 16), PackageType::Unknown},
      {std::string("msi\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), PackageType::Msi},
      {std::string("nsis\0\0\0\0\0\0\0\0\0\0\0\0", 16), PackageType::Nsis},
      {std::string("\0\0\0\0", 4), PackageType::Unknown},
      {std::string("deb\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), PackageType::Deb},
      {std::string("debian\0", 7), PackageType::Other},
      {std::string("DEB\0", 4), PackageType::Other},
      {std::string("msix\0", 5), PackageType::Other},
      {std::string("MSI\0", 4), PackageType::Other},
      {std::string("msi\0garbage", 11), PackageType::Msi},
  };
  for (const auto& c : cases) EXPECT_EQ(mh::platform::package_type_from_marker_value(c.field), c.expected) << c.field;
}

}  // namespace
