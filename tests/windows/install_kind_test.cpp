// How this copy was installed, decided with the Windows rules over the real file system.
#include <gtest/gtest.h>

#include "lib/update/install_kind.h"
#include "lib/update/platform_rules.h"
#include "own_capability.h"
#include "support.h"

namespace {

using mh::platform::PackageType;
using mh::update::InstallKind;
using mh::wintest::bytes_of;
using mh::wintest::FilesWithExecutable;
using mh::wintest::TempFolder;
using mh::wintest::write_bytes;

// The Windows build must use the Windows constants, or it asks for Linux manifest entries,
// refuses real executables and misses an uninstaller whose name differs in letter case.
TEST(Win32Rules, AreTheWindowsOnes) {
  EXPECT_EQ(mh::update::kEntryKeyPrefix, "windows-x86_64");
  EXPECT_EQ(std::vector<std::uint8_t>(mh::update::kExecutableMagic.begin(), mh::update::kExecutableMagic.end()),
            (std::vector<std::uint8_t>{0x4D, 0x5A}));
  EXPECT_EQ(mh::update::kFileNameCase, mh::update::FileNameCase::Insensitive);
  EXPECT_EQ(mh::update::configured_entry_key(InstallKind::Msi), "windows-x86_64-msi");
  EXPECT_EQ(mh::update::configured_entry_key(InstallKind::Portable), "windows-x86_64-portable");
}

enum class Beside { Nothing, UninstallerFile, UninstallerFolder, UpperCaseUninstaller, MixedCaseUninstaller };

struct KindCase {
  const char* what;
  PackageType marker;
  Beside beside;
  InstallKind expected;
};

// The marker decides first; without one a regular file "uninstall.exe" in any letter case makes
// the copy an NSIS one, a folder of that name does not.
TEST(Win32InstallKind, FollowsTheMarkerThenTheUninstallerBesideTheExecutable) {
  const KindCase cases[] = {
      {"MSI marker beats an uninstaller", PackageType::Msi, Beside::UninstallerFile, InstallKind::Msi},
      {"MSI marker alone", PackageType::Msi, Beside::Nothing, InstallKind::Msi},
      {"NSIS marker without uninstaller", PackageType::Nsis, Beside::Nothing, InstallKind::Nsis},
      {"unknown marker with uninstaller", PackageType::Unknown, Beside::UninstallerFile, InstallKind::Nsis},
      {"other format with uninstaller", PackageType::Other, Beside::UninstallerFile, InstallKind::Nsis},
      {"upper-case uninstaller", PackageType::Unknown, Beside::UpperCaseUninstaller, InstallKind::Nsis},
      {"mixed-case uninstaller", PackageType::Unknown, Beside::MixedCaseUninstaller, InstallKind::Nsis},
      {"folder named uninstall.exe", PackageType::Unknown, Beside::UninstallerFolder, InstallKind::Portable},
      {"nothing beside", PackageType::Unknown, Beside::Nothing, InstallKind::Portable},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    write_bytes(folder / "Moonharbor.exe", bytes_of("MZ"));
    switch (c.beside) {
      case Beside::Nothing:
        break;
      case Beside::UninstallerFile:
        write_bytes(folder / "uninstall.exe", bytes_of("MZ"));
        break;
      case Beside::UninstallerFolder:
        std::filesystem::create_directory(folder / "uninstall.exe");
        break;
      case Beside::UpperCaseUninstaller:
        write_bytes(folder / "UNINSTALL.EXE", bytes_of("MZ"));
        break;
      case Beside::MixedCaseUninstaller:
        write_bytes(folder / "Uninstall.exe", bytes_of("MZ"));
        break;
    }
    FilesWithExecutable files(folder / "Moonharbor.exe");
    EXPECT_EQ(mh::update::detect_install_kind(c.marker, files, mh::update::kFileNameCase), c.expected) << c.what;
  }
}

// A copy moved away from its uninstaller becomes portable.
TEST(Win32InstallKind, ChangesWhenTheCopyMovesAwayFromItsUninstaller) {
  TempFolder installed, moved;
  write_bytes(installed / "uninstall.exe", bytes_of("MZ"));
  FilesWithExecutable in_place(installed / "Moonharbor.exe"), elsewhere(moved / "Moonharbor.exe");
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Unknown, in_place, mh::update::kFileNameCase),
            InstallKind::Nsis);
  EXPECT_EQ(mh::update::detect_install_kind(PackageType::Unknown, elsewhere, mh::update::kFileNameCase),
            InstallKind::Portable);
}

// Through the real marker and path of this unmarked program, in a folder without an uninstaller,
// the capability record says portable.
TEST(Win32InstallKind, ReportsThisUnmarkedProgramAsPortable) {
  EXPECT_EQ(mh::platform::system_package_marker().package_type(), PackageType::Unknown);
  EXPECT_EQ(mh::wintest::own_capability(),
            (nlohmann::json{{"installKind", "windows-portable"}, {"mode", "desktop"}, {"supported", true}}));
}

}  // namespace
