#include "lib/update/capability.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/fakes.h"
#include "../support/temp_folder.h"
#include "lib/seams/files.h"
#include "lib/update/install_kind.h"
#include "lib/update/updater.h"

namespace {

using mh::platform::PackageType;
using mh::update::FileNameCase;
using mh::update::InstallKind;

struct NameCase {
  const char* a;
  const char* b;
  FileNameCase name_case;
  bool same;
};

// On Windows a differently cased uninstaller must still count; elsewhere it must not.
TEST(SameFileName, FoldsLetterCaseOnlyWhereTheFileSystemDoes) {
  const NameCase cases[] = {
      {"uninstall.exe", "uninstall.exe", FileNameCase::Sensitive, true},
      {"Uninstall.EXE", "uninstall.exe", FileNameCase::Sensitive, false},
      {"Uninstall.EXE", "uninstall.exe", FileNameCase::Insensitive, true},
      {"UNINSTALL.EXE", "uninstall.exe", FileNameCase::Insensitive, true},
      {"uninstall.ex", "uninstall.exe", FileNameCase::Insensitive, false},
      {"uninstall_exe", "uninstall.exe", FileNameCase::Insensitive, false},
      {"uninstall.exe ", "uninstall.exe", FileNameCase::Insensitive, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mh::update::same_file_name(c.a, c.b, c.name_case), c.same) << c.a << " vs " << c.b;
}

struct KindCase {
  const char* what;
  PackageType marker;
  bool uninstaller;
  InstallKind expected;
};

// The kind picks the update path: a wrong one runs an installer on a portable copy or swaps the
// executable of an installed one.
TEST(DetectInstallKind, TakesTheMarkerFirstThenTheUninstallerBesideTheExecutable) {
  const KindCase cases[] = {
      {"MSI with an uninstaller beside it", PackageType::Msi, true, InstallKind::Msi},
      {"MSI", PackageType::Msi, false, InstallKind::Msi},
      {"NSIS whose uninstaller was deleted", PackageType::Nsis, false, InstallKind::Nsis},
      {"unmarked in an installed folder", PackageType::Unknown, true, InstallKind::Nsis},
      {"unmarked copy elsewhere", PackageType::Unknown, false, InstallKind::Portable},
      {"another package format, installed", PackageType::Other, true, InstallKind::Nsis},
      {"another package format", PackageType::Other, false, InstallKind::Portable},
  };
  for (const auto& c : cases) {
    mh::test::FakeFileSystem files;
    if (c.uninstaller) files.files["/opt/mh/uninstall.exe"] = {};
    EXPECT_EQ(mh::update::detect_install_kind(c.marker, files, FileNameCase::Sensitive), c.expected) << c.what;
  }
}

// Without a known executable path nothing can lie beside it: the copy is portable.
TEST(DetectInstallKind, IsPortableWhenTheExecutablePathIsUnknownOrHasNoFolder) {
  mh::test::FakeFileSystem files;
  files.files["uninstall.exe"] = {};
  files.exe = std::unexpected(std::string("No such file or directory"));
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Unknown, files, FileNameCase::Sensitive),
            InstallKind::Portable);
  files.exe = std::filesystem::path("moonharbor");
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Unknown, files, FileNameCase::Sensitive),
            InstallKind::Portable);
}

// The Windows rule finds "UNINSTALL.EXE" by listing the folder; the POSIX rule does not.
TEST(DetectInstallKind, ComparesTheUninstallerNameAsTheFileSystemDoes) {
  mh::test::FakeFileSystem files;
  files.files["/opt/mh/UNINSTALL.EXE"] = {};
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Unknown, files, FileNameCase::Insensitive), InstallKind::Nsis);
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Unknown, files, FileNameCase::Sensitive),
            InstallKind::Portable);
  files.files.clear();
  files.folders.insert("/opt/mh/Uninstall.exe");
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Unknown, files, FileNameCase::Insensitive),
            InstallKind::Portable);
}

class RealFolder : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(folder_.path() / "moonharbor") << "exe"; }
  std::filesystem::path at(const char* name) const { return folder_.path() / name; }
  bool has_uninstaller(FileNameCase name_case) const {
    return mh::update::has_uninstaller(mh::platform::system_file_system(), folder_.path(), name_case);
  }
  mh::test::TempFolder folder_;
};

// Only a regular file counts; a folder of that name or a dangling link is no uninstaller.
TEST_F(RealFolder, CountsOnlyARegularFileFollowingLinks) {
  EXPECT_FALSE(has_uninstaller(FileNameCase::Sensitive));
  std::filesystem::create_directory(at("uninstall.exe"));
  EXPECT_FALSE(has_uninstaller(FileNameCase::Sensitive));
  EXPECT_FALSE(has_uninstaller(FileNameCase::Insensitive));
  std::filesystem::remove(at("uninstall.exe"));
  std::filesystem::create_symlink(at("missing"), at("uninstall.exe"));
  EXPECT_FALSE(has_uninstaller(FileNameCase::Sensitive));
  std::ofstream(at("missing")) << "now there";
  EXPECT_TRUE(has_uninstaller(FileNameCase::Sensitive));
  EXPECT_TRUE(has_uninstaller(FileNameCase::Insensitive));
}

// Letter case: the Windows rule over a real folder listing.
TEST_F(RealFolder, FindsADifferentlyCasedUninstallerOnlyUnderTheWindowsRule) {
  std::ofstream(at("Uninstall.EXE")) << "u";
  EXPECT_FALSE(has_uninstaller(FileNameCase::Sensitive));
  EXPECT_TRUE(has_uninstaller(FileNameCase::Insensitive));
}

// The kinds' texts: Windows copies keep the texts the page knows, Linux copies are named for Linux.
TEST(InstallKindText, NamesTheKindForItsSystem) {
  using mh::update::install_kind_text;
  const std::tuple<InstallKind, const char*, const char*> cases[] = {
      {InstallKind::Nsis, "windows", "windows-nsis"},         {InstallKind::Msi, "windows", "windows-msi"},
      {InstallKind::Portable, "windows", "windows-portable"}, {InstallKind::Deb, "windows", "windows-deb"},
      {InstallKind::Portable, "linux", "linux-portable"},     {InstallKind::Deb, "linux", "linux-deb"},
  };
  for (const auto& [kind, system, text] : cases) EXPECT_EQ(install_kind_text(kind, system), text) << text;
}

// A Debian package copy is installed, whatever lies beside it; only its marker says so.
TEST(DetectInstallKind, TheDebianPackageMarkMakesAPackageCopy) {
  mh::test::FakeFileSystem files;
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Deb, files, FileNameCase::Sensitive), InstallKind::Deb);
  files.files["/opt/mh/uninstall.exe"] = {};
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Deb, files, FileNameCase::Sensitive), InstallKind::Deb);
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Other, files, FileNameCase::Sensitive), InstallKind::Nsis);
}

// A package copy must not run a Windows installer, nor a Windows copy a Debian package.
TEST(InstallerFits, APackageCopyTakesOnlyADebianPackage) {
  using mh::update::InstallerKind;
  const std::tuple<InstallKind, InstallerKind, bool> cases[] = {
      {InstallKind::Deb, InstallerKind::Deb, true},   {InstallKind::Deb, InstallerKind::Msi, false},
      {InstallKind::Deb, InstallerKind::Exe, false},  {InstallKind::Msi, InstallerKind::Msi, true},
      {InstallKind::Msi, InstallerKind::Exe, true},   {InstallKind::Msi, InstallerKind::Deb, false},
      {InstallKind::Nsis, InstallerKind::Exe, true},  {InstallKind::Nsis, InstallerKind::Msi, true},
      {InstallKind::Nsis, InstallerKind::Deb, false},
  };
  for (const auto& [kind, installer, fits] : cases)
    EXPECT_EQ(mh::update::installer_fits(kind, installer), fits)
        << static_cast<int>(kind) << " " << static_cast<int>(installer);
}

// The page reads the record's three members; every kind is reported as able to update itself.
// This build is the Linux one: its kinds read "linux-..." (the Windows texts are tested above).
TEST(GetAutoUpdateCapability, ReportsTheKindWithAlphabeticalMembers) {
  struct {
    PackageType marker;
    bool uninstaller;
    const char* expected;
  } cases[] = {
      {PackageType::Msi, false, R"({"installKind":"linux-msi","mode":"desktop","supported":true})"},
      {PackageType::Nsis, false, R"({"installKind":"linux-nsis","mode":"desktop","supported":true})"},
      {PackageType::Unknown, true, R"({"installKind":"linux-nsis","mode":"desktop","supported":true})"},
      {PackageType::Unknown, false, R"({"installKind":"linux-portable","mode":"desktop","supported":true})"},
      {PackageType::Deb, false, R"({"installKind":"linux-deb","mode":"desktop","supported":true})"},
  };
  for (const auto& c : cases) {
    mh::test::FakeMarker marker;
    mh::test::FakeFileSystem files;
    marker.type = c.marker;
    if (c.uninstaller) files.files["/opt/mh/uninstall.exe"] = {};
    EXPECT_EQ(mh::update::get_auto_update_capability(marker, files).dump(), c.expected);
  }
}

// Nothing is cached: an uninstaller that appears between two calls changes the answer.
TEST(GetAutoUpdateCapability, WorksTheKindOutAnewOnEveryCall) {
  mh::test::FakeMarker marker;
  mh::test::FakeFileSystem files;
  EXPECT_EQ(mh::update::get_auto_update_capability(marker, files).at("installKind"), "linux-portable");
  files.files["/opt/mh/uninstall.exe"] = {};
  EXPECT_EQ(mh::update::get_auto_update_capability(marker, files).at("installKind"), "linux-nsis");
}

// The entry key decides which file a copy downloads; the prefix is the platform's.
TEST(EntryKeys, FollowTheKindAndThePackageType) {
  using mh::update::configured_entry_key;
  using mh::update::default_entry_keys;
  EXPECT_EQ(configured_entry_key(InstallKind::Portable, "windows-x86_64"), "windows-x86_64-portable");
  EXPECT_EQ(configured_entry_key(InstallKind::Msi, "windows-x86_64"), "windows-x86_64-msi");
  EXPECT_EQ(configured_entry_key(InstallKind::Nsis, "windows-x86_64"), std::nullopt);
  EXPECT_EQ(configured_entry_key(InstallKind::Portable), "linux-x86_64-portable");
  EXPECT_EQ(configured_entry_key(InstallKind::Deb), "linux-x86_64-deb");
  using Keys = std::vector<std::string>;
  EXPECT_EQ(default_entry_keys(PackageType::Nsis, "windows-x86_64"), (Keys{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(default_entry_keys(PackageType::Unknown, "windows-x86_64"), (Keys{"windows-x86_64"}));
  EXPECT_EQ(default_entry_keys(PackageType::Other, "linux-x86_64"), (Keys{"linux-x86_64"}));
}

}  // namespace
