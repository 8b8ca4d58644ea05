// The release's own installers (packaging/windows/make-installers) under wine: version A's MSI
// package and NSIS installer install per user, the installed copy detects its kind, the client's
// hand-off of version B's installer leaves B installed and started, and the uninstall removes the
// program and its shortcut but not the user's data. tests/release/run-with-installers makes the
// installers around the probe program (A.exe, B.exe: B padded, so the two differ in size) and
// names their folder in MH_RELEASE_INSTALLERS.
#include <windows.h>
// After windows.h, which they need.
#include <gtest/gtest.h>
#include <msi.h>
#include <shlobj.h>

#include <cstdlib>

#include "../native/support/fakes.h"
#include "lib/seams/files.h"
#include "lib/seams/process.h"
#include "lib/update/installer_format.h"
#include "lib/update/installer_handoff.h"
#include "run_program.h"
#include "support.h"

namespace {

using mh::wintest::read_bytes;
using mh::wintest::read_text;
namespace fs = std::filesystem;

constexpr auto kLimit = std::chrono::seconds(120);
constexpr wchar_t kUpgradeCode[] = L"{3B0E3C2A-6D84-4F57-9C61-5A4E8F0D2B71}";

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  SHGetKnownFolderPath(id, 0, nullptr, &path);
  fs::path folder = path ? path : L"";
  CoTaskMemFree(path);
  return folder;
}

struct Installed {
  fs::path folder = known_folder(FOLDERID_LocalAppData) / "Programs" / "Moonharbor";
  fs::path program = folder / "Moonharbor.exe";
  fs::path shortcut = known_folder(FOLDERID_Programs) / "Moonharbor.lnk";
  fs::path user_data = known_folder(FOLDERID_LocalAppData) / "com.quillmarket.client" / "kept.txt";
};

fs::path system_program(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  return fs::path(folder) / name;
}

// The kind the installed copy gives itself, from the probe's record of its own start.
std::string kind_of_started_copy(const Installed& installed) {
  if (!mh::wintest::wait_for_file(installed.folder / "probe-kind.txt", kLimit)) return "not started";
  // The probe records its arguments after its kind; both are there once the record is.
  mh::wintest::wait_for_probe_record(installed.folder, kLimit);
  return read_text(installed.folder / "probe-kind.txt");
}

// What the probe wrote beside itself, which no uninstall knows of.
void remove_probe_records(const Installed& installed) {
  fs::remove(installed.folder / "probe-kind.txt");
  fs::remove(installed.folder / "probe-record.txt");
}

std::string start_installed_copy(const Installed& installed) {
  remove_probe_records(installed);
  auto code = mh::wintest::run_and_wait(installed.program, {}, installed.folder, kLimit);
  if (!code) return "did not run";
  return kind_of_started_copy(installed);
}

// The hand-off of an update installer over the real services, as an installed copy makes it.
void hand_off(const fs::path& installer_file, const fs::path& temporary_root) {
  auto installer = mh::update::recognize_installer(read_bytes(installer_file));
  ASSERT_TRUE(installer.has_value()) << installer.error();
  mh::test::FakeShell shell;
  shell.exit_delivered = false;
  mh::test::FakeOpener opener;
  mh::update::SystemInstallerHandoff::Options options;
  options.make_folder = [&] { return mh::update::make_temporary_folder(temporary_root); };
  options.end_process = [](int code) { throw mh::test::ProcessEnded{code}; };
  mh::update::SystemInstallerHandoff handoff(mh::platform::system_file_system(), mh::platform::system_processes(),
                                             shell, opener, options);
  EXPECT_THROW(handoff.hand_off(*installer), mh::test::ProcessEnded);
}

// Until the program that runs from `program` has ended (its file then opens for writing).
void wait_until_ended(const fs::path& program) {
  auto until = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < until) {
    HANDLE file = CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The user's data that no uninstall may take, written while the program is installed.
void write_user_data(const Installed& installed) {
  fs::create_directories(installed.user_data.parent_path());
  mh::wintest::write_bytes(installed.user_data, mh::wintest::bytes_of("session"));
}

class ReleaseInstallers : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* folder = std::getenv("MH_RELEASE_INSTALLERS");
    if (!folder) GTEST_SKIP() << "no installers made (run through tests/release/run-with-installers)";
    folder_ = folder;
    fs::remove_all(installed_.folder);
    fs::remove(installed_.shortcut);
  }

  // The size a copy of `name` (A.exe or B.exe) has once installed: marking keeps the size.
  std::uintmax_t size_of(const char* name) const { return fs::file_size(folder_ / name); }

  fs::path folder_;
  Installed installed_;
  mh::wintest::TempFolder temporary_;
};

std::vector<std::wstring> msi_products() {
  std::vector<std::wstring> products;
  wchar_t product[39];
  for (DWORD i = 0; MsiEnumRelatedProductsW(kUpgradeCode, 0, i, product) == ERROR_SUCCESS; ++i)
    products.push_back(product);
  return products;
}

std::wstring msi_version(const std::wstring& product) {
  wchar_t version[64];
  DWORD size = 64;
  if (MsiGetProductInfoW(product.c_str(), INSTALLPROPERTY_VERSIONSTRING, version, &size) != ERROR_SUCCESS) return {};
  return version;
}

TEST_F(ReleaseInstallers, MsiInstallsUpdatesThroughTheHandOffAndUninstalls) {
  auto msiexec = system_program(L"msiexec.exe");
  auto a = (folder_ / "A.msi").string();
  ASSERT_EQ(mh::wintest::run_and_wait(msiexec, {"/i", a, "/qn"}, folder_, kLimit), 0u) << "A did not install";
  EXPECT_EQ(fs::file_size(installed_.program), size_of("A.exe"));
  EXPECT_TRUE(fs::exists(installed_.shortcut)) << "no Start-menu shortcut";
  ASSERT_EQ(msi_products().size(), 1u) << "A is not in the installed programs";
  EXPECT_EQ(msi_version(msi_products().front()), L"1.0.0");
  EXPECT_EQ(start_installed_copy(installed_), "windows-msi");
  write_user_data(installed_);

  remove_probe_records(installed_);
  hand_off(folder_ / "B.msi", temporary_.path());
  // msiexec /passive MOONHARBOR_RELAUNCH=1 starts the new version once it is in place.
  EXPECT_EQ(kind_of_started_copy(installed_), "windows-msi") << "B was not started after its install";
  EXPECT_EQ(fs::file_size(installed_.program), size_of("B.exe"));
  auto products = msi_products();
  ASSERT_EQ(products.size(), 1u) << "B was installed beside A instead of replacing it";
  EXPECT_EQ(msi_version(products.front()), L"1.0.1");

  wait_until_ended(installed_.program);
  remove_probe_records(installed_);
  auto b = (folder_ / "B.msi").string();
  ASSERT_EQ(mh::wintest::run_and_wait(msiexec, {"/x", b, "/qn"}, folder_, kLimit), 0u) << "B did not uninstall";
  EXPECT_FALSE(fs::exists(installed_.folder)) << "left behind in " << installed_.folder.string();
  EXPECT_FALSE(fs::exists(installed_.shortcut));
  EXPECT_TRUE(msi_products().empty());
  EXPECT_TRUE(fs::exists(installed_.user_data)) << "the uninstall took the user's data";
}

std::wstring nsis_entry(const wchar_t* name) {
  wchar_t value[512] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.quillmarket.client", name,
                   RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return {};
  return value;
}

TEST_F(ReleaseInstallers, NsisInstallsUpdatesThroughTheHandOffAndUninstalls) {
  ASSERT_EQ(mh::wintest::run_and_wait(folder_ / "A-setup.exe", {"/S"}, folder_, kLimit), 0u) << "A did not install";
  EXPECT_EQ(fs::file_size(installed_.program), size_of("A.exe"));
  EXPECT_TRUE(fs::exists(installed_.folder / "uninstall.exe"));
  EXPECT_TRUE(fs::exists(installed_.shortcut)) << "no Start-menu shortcut";
  EXPECT_EQ(nsis_entry(L"DisplayVersion"), L"1.0.0") << "A is not in the installed programs";
  EXPECT_EQ(start_installed_copy(installed_), "windows-nsis");
  write_user_data(installed_);

  remove_probe_records(installed_);
  hand_off(folder_ / "B-setup.exe", temporary_.path());
  // /passive /update: installed over A in place, then started.
  EXPECT_EQ(kind_of_started_copy(installed_), "windows-nsis") << "B was not started after its install";
  EXPECT_EQ(fs::file_size(installed_.program), size_of("B.exe"));
  EXPECT_EQ(nsis_entry(L"DisplayVersion"), L"1.0.1");

  wait_until_ended(installed_.program);
  remove_probe_records(installed_);
  ASSERT_EQ(mh::wintest::run_and_wait(installed_.folder / "uninstall.exe", {"/S"}, installed_.folder, kLimit), 0u);
  // The uninstaller runs on from a copy of itself in the temporary folder.
  EXPECT_TRUE(mh::wintest::wait_for_absence(installed_.folder, kLimit))
      << "left behind in " << installed_.folder.string();
  EXPECT_FALSE(fs::exists(installed_.shortcut));
  EXPECT_EQ(nsis_entry(L"DisplayVersion"), L"");
  EXPECT_TRUE(fs::exists(installed_.user_data)) << "the uninstall took the user's data";
}

}  // namespace
