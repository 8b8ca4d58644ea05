// Installer recognition and the hand-off with real installers made by the host for this run
// (https_gateway.py): an MSI package from wixl, an NSIS installer from makensis and ZIP archives
// holding each. The MSI is installed by wine's msiexec with the hand-off's properties; the NSIS
// installer records the command line it was started with.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../native/support/fakes.h"
#include "lib/seams/files.h"
#include "lib/seams/process.h"
#include "lib/update/installer_format.h"
#include "lib/update/installer_handoff.h"
#include "support.h"

namespace {

using mh::update::InstallerKind;
using mh::wintest::read_bytes;
using mh::wintest::TempFolder;

std::optional<std::filesystem::path> installers_folder() {
  const char* folder = std::getenv("MH_TEST_INSTALLERS");
  if (!folder) return std::nullopt;
  return std::filesystem::path(folder);
}

// The value the test MSI writes from its MOONHARBOR_* properties; empty while it is not there.
std::wstring msi_record() {
  wchar_t value[64] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\MoonharborHandoffTest", L"update", RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS)
    return {};
  return value;
}

// The hand-off over the real services into a folder under `root`; the folder it made.
std::filesystem::path hand_off(const mh::update::Installer& installer, const std::filesystem::path& root) {
  std::filesystem::path made;
  mh::test::FakeShell shell;
  shell.exit_delivered = false;
  mh::test::FakeOpener opener;
  mh::update::SystemInstallerHandoff::Options options;
  options.make_folder = [&]() -> std::expected<std::filesystem::path, std::string> {
    auto folder = mh::update::make_temporary_folder(root);
    if (folder) made = *folder;
    return folder;
  };
  std::vector<int> ended;
  options.end_process = [&](int code) {
    ended.push_back(code);
    throw mh::test::ProcessEnded{code};
  };
  mh::update::SystemInstallerHandoff handoff(mh::platform::system_file_system(), mh::platform::system_processes(),
                                             shell, opener, options);
  EXPECT_THROW(handoff.hand_off(installer), mh::test::ProcessEnded);
  EXPECT_EQ(ended, (std::vector<int>{0}));
  return made;
}

// A wrongly recognised download is handed to the wrong program (msiexec for an exe, or the
// reverse), or an archive's installer is started under the wrong name.
TEST(RealInstallers, AreRecognisedAsWhatTheyAreAndNamedFromTheArchive) {
  auto folder = installers_folder();
  if (!folder) GTEST_SKIP() << "no installers made (run through run-with-gateway)";
  const struct {
    const char* file;
    InstallerKind kind;
    const char* name;
  } cases[] = {
      {"app.msi", InstallerKind::Msi, "installer.msi"},
      {"setup.exe", InstallerKind::Exe, "installer.exe"},
      {"setup.zip", InstallerKind::Exe, "Moonharbor_1.2.0_x64-setup.exe"},
      {"msi.zip", InstallerKind::Msi, "Moonharbor_1.2.0_x64_en-US.msi"},
  };
  for (const auto& c : cases) {
    auto bytes = read_bytes(*folder / c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    auto installer = mh::update::recognize_installer(bytes);
    ASSERT_TRUE(installer.has_value()) << c.file << ": " << installer.error();
    EXPECT_EQ(installer->kind, c.kind) << c.file;
    EXPECT_EQ(installer->file_name, c.name) << c.file;
    auto unpacked = c.kind == InstallerKind::Exe ? "setup.exe" : "app.msi";
    EXPECT_EQ(installer->bytes, read_bytes(*folder / unpacked)) << c.file;
  }
}

// msiexec installs the package passively with the update properties; the NSIS installer from the
// archive runs under the archive entry's name with its passive update switches.
TEST(RealInstallers, AreHandedOffToTheSystemWithTheirSwitches) {
  auto folder = installers_folder();
  if (!folder) GTEST_SKIP() << "no installers made (run through run-with-gateway)";
  TempFolder root;
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\MoonharborHandoffTest");

  auto msi = mh::update::recognize_installer(read_bytes(*folder / "app.msi"));
  ASSERT_TRUE(msi.has_value());
  auto msi_folder = hand_off(*msi, root.path());
  EXPECT_EQ(read_bytes(msi_folder / "installer.msi"), msi->bytes);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (msi_record().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(msi_record(), L"1 1") << "msiexec did not install the package with the update properties";

  auto exe = mh::update::recognize_installer(read_bytes(*folder / "setup.zip"));
  ASSERT_TRUE(exe.has_value());
  auto exe_folder = hand_off(*exe, root.path());
  auto record = exe_folder / "installer-record.txt";
  ASSERT_TRUE(mh::wintest::wait_for_file(record, std::chrono::seconds(60))) << "the installer did not start";
  // NSIS writes its record as it opens it; wait until the whole line is there.
  auto expected = "\"" + (exe_folder / "Moonharbor_1.2.0_x64-setup.exe").string() + "\" /passive /update";
  until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mh::wintest::read_text(record) != expected && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(mh::wintest::read_text(record), expected);
  mh::wintest::wait_until_deleted(exe_folder / "Moonharbor_1.2.0_x64-setup.exe", std::chrono::seconds(10));
}

}  // namespace
