#include "lib/commands/sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mh::commands {
namespace {

// Wrong here means a page that is neither the launcher nor an official server could run the
// program's own commands, or an official one could not.
TEST(TrustedCommandSender, AcceptsTheLauncherAndOfficialOriginsOnly) {
  const std::vector<std::string> official{"https://gw.example", "http://localhost:3000", "http://127.0.0.1:3001"};
  struct Row {
    std::string origin;
    bool trusted;
  } rows[] = {
      {"mh-launcher://localhost", true},
      {"https://gw.example", true},
      {"http://localhost:3000", true},
      {"http://127.0.0.1:3001", true},
      {"https://evil.example", false},
      {"null", false},
      {"", false},
      {"http://gw.example", false},
      {"https://gw.example:8443", false},
      {"http://localhost:3001", false},
      {"https://gw.example.evil.example", false},
      {"https://evilgw.example", false},
      {"https://gw.example/", false},
      {"https://GW.example", false},
      {"mh-launcher://localhost:1", false},
      {"mh-launcher://other", false},
      {"http://localhost", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.origin);
    EXPECT_EQ(is_trusted_command_sender(row.origin, official), row.trusted);
  }
}

// Wrong here means a build without official servers, or a stray empty entry, would trust pages.
TEST(TrustedCommandSender, EmptyOrNullEntriesTrustNothingExtra) {
  const std::vector<std::string> odd{"", "null"};
  EXPECT_FALSE(is_trusted_command_sender("", odd));
  EXPECT_FALSE(is_trusted_command_sender("null", odd));
  EXPECT_FALSE(is_trusted_command_sender("https://gw.example", {}));
  EXPECT_TRUE(is_trusted_command_sender("mh-launcher://localhost", {}));
}

}  // namespace
}  // namespace mh::commands
