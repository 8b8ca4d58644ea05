// Starting programs on Windows: the command line a started program splits back into the same
// arguments, the inherited environment and folder, and system programs taken from the system.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "lib/seams/process.h"
#include "lib/update/installer_handoff.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"
#include "support.h"

namespace {

using mh::wintest::TempFolder;

// An argument that comes out changed gives msiexec another package path or property.
TEST(Win32CommandLine, QuotesArgumentsSoTheyAreSplitBackUnchanged) {
  struct Case {
    const wchar_t* argument;
    const wchar_t* quoted;
  } cases[] = {
      {L"/passive", L"/passive"},
      {L"", LR"("")"},
      {LR"(C:\Program Files\Moonharbor\setup.msi)", LR"("C:\Program Files\Moonharbor\setup.msi")"},
      {LR"(C:\Temp\update\)", LR"(C:\Temp\update\)"},
      {LR"(C:\Temp dir\)", LR"("C:\Temp dir\\")"},
      {LR"(say "hi")", LR"("say \"hi\"")"},
      {LR"(a\"b)", LR"("a\\\"b")"},
      {L"tab\there", L"\"tab\there\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mh::win32::quote_argument(c.argument), c.quoted) << mh::win32::narrow(c.argument);
    // The system's own splitter reads the same argument back.
    std::wstring line = L"program.exe " + mh::win32::quote_argument(c.argument);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, 2) << mh::win32::narrow(line);
    EXPECT_EQ(std::wstring(split[1]), c.argument);
    LocalFree(split);
  }
}

class StartedProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = folder_ / "probe.exe";
    ASSERT_TRUE(CopyFileW(mh::wintest::probe_program().c_str(), probe_.c_str(), FALSE));
    GetCurrentDirectoryW(MAX_PATH, saved_folder_);
  }
  void TearDown() override {
    SetCurrentDirectoryW(saved_folder_);
    mh::wintest::wait_until_deleted(probe_, std::chrono::seconds(10));
  }

  std::string record() {
    auto text = mh::wintest::wait_for_probe_record(folder_.path(), std::chrono::seconds(20));
    return text.empty() ? "no record" : text;
  }

  TempFolder folder_;
  std::filesystem::path probe_;
  wchar_t saved_folder_[MAX_PATH]{};
};

// The installer hand-off's arguments reach the installer as they were, with this process's
// environment and working folder.
TEST_F(StartedProbe, ReceivesItsArgumentsEnvironmentAndFolder) {
  const std::vector<std::string> args = {"/i",
                                         R"(C:\Users\Người dùng\AppData\Local\Temp\x y\setup.msi)",
                                         "/passive",
                                         "MOONHARBOR_UPDATE=1",
                                         "",
                                         R"(quote"inside)",
                                         R"(trailing\)"};
  ASSERT_TRUE(SetCurrentDirectoryW(folder_.path().c_str()));
  SetEnvironmentVariableW(L"MH_PROBE_TOKEN", L"từ tiến trình cha");
  auto started = mh::platform::system_processes().start_detached(probe_, args);
  SetEnvironmentVariableW(L"MH_PROBE_TOKEN", nullptr);
  ASSERT_TRUE(started.has_value()) << started.error();
  std::string expected = "args " + std::to_string(args.size()) + "\n";
  for (const auto& arg : args) expected += "arg " + arg + "\n";
  expected += "cwd " + mh::win32::narrow(folder_.path().wstring()) + "\ntoken từ tiến trình cha\n";
  EXPECT_EQ(record(), expected);
}

// The portable restart: no arguments at all.
TEST_F(StartedProbe, StartsWithoutArguments) {
  ASSERT_TRUE(mh::platform::system_processes().start_detached(probe_, {}).has_value());
  EXPECT_TRUE(record().starts_with("args 0\n")) << record();
}

// A program that is not there is an error with the system's text, not a silent success.
TEST_F(StartedProbe, ReportsAProgramThatCannotStart) {
  auto started = mh::platform::system_processes().start_detached(folder_ / "missing.exe", {});
  ASSERT_FALSE(started.has_value());
  EXPECT_FALSE(started.error().empty());
}

// The package install is waited for: the run comes back once the program has ended, with its
// exit status; a program that cannot start is an error.
TEST_F(StartedProbe, RunsAProgramToItsEnd) {
  auto ended = mh::platform::system_processes().run_to_end(probe_, {"waited"});
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(*ended, 0);
  // Written before it ended, so there by the time the run came back.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "probe-record.txt"));
  EXPECT_TRUE(record().starts_with("args 1\narg waited\n")) << record();
  EXPECT_FALSE(mh::platform::system_processes().run_to_end(folder_ / "missing.exe", {}).has_value());
}

// "msiexec.exe" named without a folder is the system's: a file of that name in the current
// folder (here the probe, under the name of a system program) must not be what runs.
TEST_F(StartedProbe, TakesAProgramWithoutAFolderFromTheSystemFolder) {
  auto impostor = folder_ / "hostname.exe";
  ASSERT_TRUE(CopyFileW(probe_.c_str(), impostor.c_str(), FALSE));
  ASSERT_TRUE(SetCurrentDirectoryW(folder_.path().c_str()));
  auto started = mh::platform::system_processes().start_detached("hostname.exe", {});
  ASSERT_TRUE(started.has_value()) << started.error();
  Sleep(1500);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "probe-record.txt"));
  mh::wintest::wait_until_deleted(impostor, std::chrono::seconds(10));
}

// What the hand-off asks Windows to start: msiexec with the package, or the installer itself.
TEST(Win32InstallerCommand, StartsMsiThroughMsiexecAndExecutablesDirectly) {
  mh::update::Installer msi{mh::update::InstallerKind::Msi, {}, "Moonharbor.msi"};
  auto command = mh::update::installer_command(msi, LR"(C:\Temp\moonharbor-update-1\Moonharbor.msi)");
  EXPECT_EQ(command.program, std::filesystem::path("msiexec.exe"));
  EXPECT_EQ(
      mh::win32::command_line(command.program, command.args),
      LR"("msiexec.exe" /i C:\Temp\moonharbor-update-1\Moonharbor.msi /passive MOONHARBOR_UPDATE=1 MOONHARBOR_RELAUNCH=1)");
  // The temporary folder lies under the user's profile, whose name may be any Unicode text.
  auto unicode = mh::update::installer_command(msi, LR"(C:\Users\Người dùng\AppData\Local\Temp\u\Moonharbor.msi)");
  EXPECT_EQ(
      mh::win32::command_line(unicode.program, unicode.args),
      LR"("msiexec.exe" /i "C:\Users\Người dùng\AppData\Local\Temp\u\Moonharbor.msi" /passive MOONHARBOR_UPDATE=1 MOONHARBOR_RELAUNCH=1)");
  mh::update::Installer nsis{mh::update::InstallerKind::Exe, {}, "Moonharbor-setup.exe"};
  auto direct = mh::update::installer_command(nsis, LR"(C:\Temp\x\Moonharbor-setup.exe)");
  EXPECT_EQ(direct.program, std::filesystem::path(LR"(C:\Temp\x\Moonharbor-setup.exe)"));
  EXPECT_EQ(direct.args, (std::vector<std::string>{"/passive", "/update"}));
}

}  // namespace
