#include "lib/update/installer_handoff.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../support/temp_folder.h"
#include "fakes.h"

namespace {

using mh::update::Installer;
using mh::update::InstallerKind;
using mh::update::SystemInstallerHandoff;

// The installer must run in passive update mode, from the file just written.
TEST(InstallerCommand, StartsAnMsiThroughMsiexecAndAnExecutableDirectly) {
  auto msi = mh::update::installer_command({InstallerKind::Msi, {}, "installer.msi"}, "/tmp/u/installer.msi");
  EXPECT_EQ(msi.program, "msiexec.exe");
  EXPECT_EQ(msi.args, (std::vector<std::string>{"/i", "/tmp/u/installer.msi", "/passive", "MOONHARBOR_UPDATE=1",
                                                "MOONHARBOR_RELAUNCH=1"}));
  auto exe = mh::update::installer_command({InstallerKind::Exe, {}, "setup.exe"}, "/tmp/u/setup.exe");
  EXPECT_EQ(exe.program, "/tmp/u/setup.exe");
  EXPECT_EQ(exe.args, (std::vector<std::string>{"/passive", "/update"}));
}

// Two hand-offs must never share a folder: each run gets a new, empty one.
TEST(MakeTemporaryFolder, MakesANewFolderEachTimeAndReportsFailure) {
  mh::test::TempFolder root;
  auto a = mh::update::make_temporary_folder(root.path());
  auto b = mh::update::make_temporary_folder(root.path());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::filesystem::is_directory(*a));
  EXPECT_EQ(a->parent_path(), root.path());
  auto missing = mh::update::make_temporary_folder(root.path() / "missing" / "deeper");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "failed to create temporary directory");
}

class SystemHandoff : public ::testing::Test {
protected:
  SystemInstallerHandoff make(std::expected<std::filesystem::path, std::string> folder) {
    SystemInstallerHandoff::Options options;
    options.make_folder = [folder] { return folder; };
    options.exit_grace = std::chrono::milliseconds(0);
    options.end_process = [this](int code) { ended_.push_back(code); };
    return SystemInstallerHandoff(files_, processes_, shell_, options);
  }
  mh::test::FakeFileSystem files_;
  mh::test::FakeProcesses processes_;
  mh::test::FakeShell shell_;
  std::vector<int> ended_;
  Installer installer_{InstallerKind::Exe, mh::test::bytes_of("MZ installer"), "setup.exe"};
};

// Written, started, and this process ended: the installer must be free to replace our files.
TEST_F(SystemHandoff, WritesStartsAndEndsTheProcess) {
  auto handoff = make(std::filesystem::path("/tmp/mh-update-1"));
  ASSERT_TRUE(handoff.hand_off(installer_).has_value());
  EXPECT_EQ(files_.files.at("/tmp/mh-update-1/setup.exe").bytes, installer_.bytes);
  ASSERT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(processes_.started[0].program, "/tmp/mh-update-1/setup.exe");
  EXPECT_EQ(shell_.exits, std::vector<int>{0});
  EXPECT_EQ(ended_, std::vector<int>{0});
}

// A name carrying folders must not let the installer be written outside the new folder.
TEST_F(SystemHandoff, KeepsTheInstallerInsideItsFolder) {
  installer_.file_name = "../../etc/setup.exe";
  auto handoff = make(std::filesystem::path("/tmp/mh-update-1"));
  ASSERT_TRUE(handoff.hand_off(installer_).has_value());
  EXPECT_TRUE(files_.files.contains("/tmp/mh-update-1/setup.exe"));
  EXPECT_EQ(files_.files.size(), 1u);
}

// Any failure before the start must leave this process running and say why.
TEST_F(SystemHandoff, ReportsFailuresWithoutEndingTheProcess) {
  {
    auto handoff = make(std::unexpected(std::string("failed to create temporary directory")));
    auto result = handoff.hand_off(installer_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "failed to create temporary directory");
  }
  {
    files_.write_failure = "No space left on device";
    auto handoff = make(std::filesystem::path("/tmp/mh-update-2"));
    EXPECT_EQ(handoff.hand_off(installer_).error(), "No space left on device");
    files_.write_failure.reset();
  }
  {
    processes_.failure = "Exec format error";
    auto handoff = make(std::filesystem::path("/tmp/mh-update-3"));
    EXPECT_EQ(handoff.hand_off(installer_).error(), "Exec format error");
  }
  EXPECT_TRUE(shell_.exits.empty());
  EXPECT_TRUE(ended_.empty());
}

}  // namespace
