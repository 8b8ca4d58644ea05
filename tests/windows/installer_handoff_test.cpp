// The installer hand-off over the real Windows services: the installer written into a new
// temporary folder, started with its passive update switches, then this process ended.
#include <gtest/gtest.h>

#include "../native/support/fakes.h"
#include "lib/seams/files.h"
#include "lib/seams/process.h"
#include "lib/update/installer_handoff.h"
#include "support.h"

namespace {

using mh::wintest::read_bytes;
using mh::wintest::TempFolder;

// An installer that is not started, or a process that stays, leaves the copy un-updated while
// the page waits for an end that never comes.
TEST(Win32InstallerHandoff, StartsTheInstallerFromANewFolderAndEndsTheProcess) {
  TempFolder root;
  std::filesystem::path folder_made;
  std::vector<int> ended;
  mh::test::FakeShell shell;
  shell.exit_delivered = false;
  mh::update::SystemInstallerHandoff::Options options;
  options.make_folder = [&]() -> std::expected<std::filesystem::path, std::string> {
    auto folder = mh::update::make_temporary_folder(root.path());
    if (folder) folder_made = *folder;
    return folder;
  };
  options.end_process = [&](int code) {
    ended.push_back(code);
    throw mh::test::ProcessEnded{code};
  };
  mh::test::FakeOpener opener;
  mh::update::SystemInstallerHandoff handoff(mh::platform::system_file_system(), mh::platform::system_processes(),
                                             shell, opener, options);

  auto probe = read_bytes(mh::wintest::probe_program());
  ASSERT_FALSE(probe.empty());
  mh::update::Installer installer{mh::update::InstallerKind::Exe, probe, "Moonharbor_1.2.0_x64-setup.exe"};
  EXPECT_THROW(handoff.hand_off(installer), mh::test::ProcessEnded);

  ASSERT_FALSE(folder_made.empty());
  EXPECT_EQ(folder_made.parent_path(), root.path());
  EXPECT_EQ(read_bytes(folder_made / "Moonharbor_1.2.0_x64-setup.exe"), probe);
  auto record = mh::wintest::wait_for_probe_record(folder_made, std::chrono::seconds(20));
  ASSERT_FALSE(record.empty()) << "the installer did not start";
  EXPECT_TRUE(record.starts_with("args 2\narg /passive\narg /update\n")) << record;
  EXPECT_EQ(shell.exits, (std::vector<int>{0}));
  EXPECT_EQ(ended, (std::vector<int>{0}));
  mh::wintest::wait_until_deleted(folder_made / "Moonharbor_1.2.0_x64-setup.exe", std::chrono::seconds(10));
}

// A temporary folder is never reused: two hand-offs get two new folders.
TEST(Win32InstallerHandoff, MakesANewTemporaryFolderEachTime) {
  TempFolder root;
  auto a = mh::update::make_temporary_folder(root.path());
  auto b = mh::update::make_temporary_folder(root.path());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::filesystem::is_directory(*a));
  EXPECT_EQ(mh::update::make_temporary_folder(root / "missing" / "deeper").error(),
            "failed to create temporary directory");
}

}  // namespace
