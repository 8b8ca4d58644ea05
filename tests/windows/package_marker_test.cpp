// The package marker read from this very file. The host runs copies of this program that the
// marking tool marked as MSI and NSIS and says which type to expect in MH_EXPECT_PACKAGE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/seams/package_marker.h"
#include "own_capability.h"

namespace {

using mh::platform::PackageType;

// A marker the PE file does not give back turns an installed copy into a portable one, which
// then overwrites files the installer owns.
TEST(Win32PackageMarker, ReadsTheTypeThePackagingStepWrote) {
  const char* expected_text = std::getenv("MH_EXPECT_PACKAGE");
  std::string expected = expected_text ? expected_text : "none";
  struct Case {
    const char* text;
    PackageType type;
    const char* kind;
  } cases[] = {{"none", PackageType::Unknown, "windows-portable"},
               {"msi", PackageType::Msi, "windows-msi"},
               {"nsis", PackageType::Nsis, "windows-nsis"}};
  const Case* want = nullptr;
  for (const auto& c : cases)
    if (expected == c.text) want = &c;
  ASSERT_NE(want, nullptr) << "MH_EXPECT_PACKAGE=" << expected;
  EXPECT_EQ(mh::platform::system_package_marker().package_type(), want->type);

  EXPECT_EQ(mh::wintest::own_capability().at("installKind"), want->kind);
}

}  // namespace
