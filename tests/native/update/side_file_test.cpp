#include "lib/update/side_file.h"

#include <gtest/gtest.h>

namespace {

struct SideFileCase {
  const char* exe;
  const char* side;
};

// A wrong side file path leaves old executables behind and makes the start-up clean-up miss them.
TEST(SideFilePath, ReplacesOnlyTheLastExtension) {
  const SideFileCase cases[] = {
      {"/opt/mh/Client.exe", "/opt/mh/Client.exe.old"},
      {"/opt/mh/my.client.exe", "/opt/mh/my.client.exe.old"},
      {"/opt/mh/CLIENT.EXE", "/opt/mh/CLIENT.exe.old"},
      {"/opt/mh/Client", "/opt/mh/Client.exe.old"},
      {"/opt/my.dir/Client", "/opt/my.dir/Client.exe.old"},
      {"Client.exe", "Client.exe.old"},
      {"/opt/mh/moonharbor.AppImage", "/opt/mh/moonharbor.exe.old"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mh::update::side_file_path(c.exe), std::filesystem::path(c.side)) << c.exe;
  }
}

}  // namespace
