// The portable rule against the project's own client as a release ships it: built, then stripped
// here. A rule that refuses it would refuse every real update of a Linux copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "../support/temp_folder.h"
#include "lib/seams/files.h"
#include "lib/update/portable_swap.h"

namespace {

using mh::update::ExecutableFormat;

TEST(PortableRuleOnTheReleaseBuild, AcceptsTheStrippedClientAndRefusesItAltered) {
  mh::test::TempFolder folder;
  const auto stripped = folder / "moonharbor";
  const std::string command = "strip --strip-all -o '" + stripped.string() + "' '" MH_CLIENT_EXECUTABLE "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto client = mh::platform::system_file_system().read_file(stripped);
  ASSERT_TRUE(client.has_value()) << client.error();
  std::cout << "[release build] the stripped client is " << client->size() << " bytes\n";

  EXPECT_TRUE(mh::update::is_valid_portable_file(*client, ExecutableFormat::Elf));
  EXPECT_TRUE(mh::update::is_valid_portable_file(*client, mh::update::kExecutableFormat));
  // A Linux program is no Windows executable, whatever its size.
  EXPECT_FALSE(mh::update::is_valid_portable_file(*client, ExecutableFormat::WindowsPe));

  // The same bytes marked for another machine, or as a relocatable object, are not this system's.
  auto other_machine = *client;
  other_machine[18] ^= 0x01;
  EXPECT_FALSE(mh::update::is_valid_portable_file(other_machine, ExecutableFormat::Elf));
  auto object = *client;
  object[16] = 1;
  object[17] = 0;
  EXPECT_FALSE(mh::update::is_valid_portable_file(object, ExecutableFormat::Elf));
  // Cut before the end of its program headers, the loader could not start it.
  const std::size_t headers_end = 64 + 56 * (static_cast<std::size_t>((*client)[56]) | ((*client)[57] << 8));
  auto cut = std::span<const std::uint8_t>(*client).first(headers_end - 1);
  EXPECT_FALSE(mh::update::is_valid_portable_file(cut, ExecutableFormat::Elf));
}

}  // namespace
