#include "lib/text/ascii.h"

#include <gtest/gtest.h>

namespace mh::text {
namespace {

// Broken if folding touched bytes outside A-Z (UTF-8 letters, "@" and "[" sit beside them) or a
// comparison ignored the length.
TEST(AsciiCase, FoldsOnlyTheAsciiCapitals) {
  EXPECT_EQ(ascii_lowercase("HTTPS://Gateway.Example"), "https://gateway.example");
  EXPECT_EQ(ascii_lowercase("@[`{ Ấ"), "@[`{ Ấ");
  EXPECT_TRUE(equal_ignoring_ascii_case("Content-Length:", "content-length:"));
  EXPECT_FALSE(equal_ignoring_ascii_case("content-length", "content-length:"));
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("Content-Length: 5", "content-length:"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("Content", "content-length:"));
  EXPECT_TRUE(ends_with_ignoring_ascii_case("SETUP.MSI", ".msi"));
  EXPECT_FALSE(ends_with_ignoring_ascii_case("msi", ".msi"));
}

}  // namespace
}  // namespace mh::text
