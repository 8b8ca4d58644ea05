// The Content-Length rule that both HTTP clients (libcurl, WinHTTP) follow.
#include "lib/seams/http_head.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

struct LengthCase {
  const char* value;
  std::optional<std::uint64_t> expected;
};

// Only a plain unsigned decimal is a size; anything else leaves it unknown.
TEST(ParseContentLength, AcceptsOnlyUnsignedDecimals) {
  const LengthCase cases[] = {
      {"1000", 1000u},
      {" 12\t", 12u},
      {"0", 0u},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+5", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"12 34", std::nullopt},
      {"12,12", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mh::platform::parse_content_length(c.value), c.expected) << c.value;
}

}  // namespace
