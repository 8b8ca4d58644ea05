#include "lib/update/installer_format.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace mh::update {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

const Bytes msi_magic = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

Bytes msi_package() {
  Bytes b = msi_magic;
  b.resize(4096, 0x42);
  return b;
}

Bytes executable() {
  Bytes b = bytes_of("MZ\x90");
  b.resize(3000, 0x17);
  return b;
}

// A ZIP archive built by libzip in memory, with the entries in the order given.
Bytes zip_of(const std::vector<std::pair<std::string, Bytes>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (name.ends_with('/'))
      EXPECT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << name;
    else
      EXPECT_GE(zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
    if (name.ends_with('/')) zip_source_free(src);
  }
  EXPECT_EQ(zip_close(archive), 0);
  Bytes bytes;
  zip_stat_t st;
  EXPECT_EQ(zip_source_stat(out, &st), 0);
  bytes.resize(st.size);
  EXPECT_EQ(zip_source_open(out), 0);
  EXPECT_EQ(zip_source_read(out, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

std::string describe(const std::expected<Installer, std::string>& r) {
  if (!r) return "error: " + r.error();
  const char* kind = r->kind == InstallerKind::Msi ? "msi " : r->kind == InstallerKind::Exe ? "exe " : "deb ";
  return kind + r->file_name + " " + std::to_string(r->bytes.size());
}

// An ar archive whose first member header carries `name` (16 bytes, blank-padded) and ends in `end`.
Bytes ar_archive(std::string name, std::string end = "`\n") {
  name.resize(16, ' ');
  std::string header = name + "0           0     0     100644  4         ";
  header.resize(58, ' ');
  return bytes_of("!<arch>\n" + header + end + "2.0\n");
}

// A Debian package must reach the package installer; any other ar archive (a static library, a
// package whose first member is not the format version) is no installer.
TEST(InstallerFormat, RecognisesADebianPackageByItsFirstMember) {
  const std::pair<Bytes, std::string> cases[] = {
      {ar_archive("debian-binary"), "deb installer.deb 72"},   // as dpkg-deb writes it
      {ar_archive("debian-binary/"), "deb installer.deb 72"},  // as GNU ar writes it
      {ar_archive("control.tar.xz"), "error: invalid updater binary format"},
      {ar_archive("debian-binaryx"), "error: invalid updater binary format"},
      {ar_archive("/debian-binary"), "error: invalid updater binary format"},
      {ar_archive("debian-binary", "\n\n"), "error: invalid updater binary format"},
      {bytes_of("!<arch>\ndebian-binary   "), "error: invalid updater binary format"},  // cut short
      {bytes_of("!<arch>\n"), "error: invalid updater binary format"},
      {bytes_of("!<arch>debian-binary"), "error: invalid updater binary format"},
  };
  for (const auto& [file, expected] : cases)
    EXPECT_EQ(describe(recognize_installer(file)), expected) << std::string(file.begin(), file.end());
}

// If this fails, an MSI package or an executable installer is not handed over as what it is.
TEST(InstallerFormat, RecognisesPlainInstallersByTheirFirstBytes) {
  auto msi = recognize_installer(msi_package());
  ASSERT_TRUE(msi) << msi.error();
  EXPECT_EQ(describe(msi), "msi installer.msi 4096");
  EXPECT_EQ(msi->bytes, msi_package());
  EXPECT_EQ(describe(recognize_installer(executable())), "exe installer.exe 3000");
  EXPECT_EQ(describe(recognize_installer(bytes_of("MZ"))), "exe installer.exe 2");
}

// If this fails, a file that is no installer would be started, or an odd start is misread.
TEST(InstallerFormat, RefusesAnythingElse) {
  Bytes short_msi(msi_magic.begin(), msi_magic.end() - 1);
  for (const auto& [what, file] : std::vector<std::pair<const char*, Bytes>>{
           {"empty", {}},
           {"one byte", bytes_of("M")},
           {"lower-case mz", bytes_of("mz rest")},
           {"text", bytes_of("<html>not found</html>")},
           {"ELF", bytes_of("\x7f"
                            "ELF\x02\x01\x01")},
           {"MSI magic cut short", short_msi},
           {"PK with another record", bytes_of("PK\x01\x02 rest of a central directory")},
           {"PK alone", bytes_of("PK")}})
    EXPECT_EQ(describe(recognize_installer(file)), "error: invalid updater binary format") << what;
}

// If this fails, an archived installer is not found, or the wrong entry is taken.
TEST(InstallerFormat, TakesTheFirstInstallerOfAnArchive) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> entries;
    std::string expected;
  } cases[] = {
      {"msi", {{"readme.txt", bytes_of("hi")}, {"App_1.2.0_x64.msi", msi_package()}}, "msi App_1.2.0_x64.msi 4096"},
      {"exe", {{"App-setup.exe", executable()}}, "exe App-setup.exe 3000"},
      {"first of two", {{"b.exe", executable()}, {"a.msi", msi_package()}}, "exe b.exe 3000"},
      {"extension in capitals", {{"SETUP.MSI", msi_package()}}, "msi SETUP.MSI 4096"},
      {"inside a folder", {{"dist/", {}}, {"dist/app.msi", msi_package()}}, "msi app.msi 4096"},
      {"folder named like an installer", {{"fake.msi/", {}}, {"real.exe", executable()}}, "exe real.exe 3000"},
      {"extension only inside the name",
       {{"app.msi.txt", bytes_of("x")}, {"app.exe", executable()}},
       "exe app.exe 3000"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(recognize_installer(zip_of(c.entries))), c.expected) << c.what;

  auto unpacked = recognize_installer(zip_of({{"app.msi", msi_package()}}));
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(unpacked->bytes, msi_package()) << "the entry must be unpacked, not copied from the archive";
}

// If this fails, an archive without an installer is mistaken for a broken download.
TEST(InstallerFormat, ArchiveWithoutInstallerSaysSo) {
  const std::string not_found = "error: binary for the current target not found in the archive";
  EXPECT_EQ(describe(recognize_installer(zip_of({{"readme.txt", bytes_of("x")}, {"app.dmg", bytes_of("y")}}))),
            not_found);
  Bytes empty_archive = bytes_of("PK\x05\x06");  // the end record of an archive with no entries
  empty_archive.resize(22, 0);
  EXPECT_EQ(describe(recognize_installer(empty_archive)), not_found);
}

// If this fails, an archive that opens with the spanning marker is not taken for an archive.
TEST(InstallerFormat, SpanningMarkerOpensAsAnArchive) {
  // Offsets in a ZIP count from the start of the file, so the marker moves them by four.
  Bytes inner = zip_of({{"app.msi", msi_package()}});
  for (std::size_t i = 0; i + 4 <= inner.size(); ++i) {
    if (std::memcmp(&inner[i], "PK\x01\x02", 4) == 0) put_u32(inner, i + 42, get_u32(inner, i + 42) + 4);
    if (std::memcmp(&inner[i], "PK\x05\x06", 4) == 0) put_u32(inner, i + 16, get_u32(inner, i + 16) + 4);
  }
  Bytes archive = bytes_of("PK\x07\x08");
  archive.insert(archive.end(), inner.begin(), inner.end());
  EXPECT_EQ(describe(recognize_installer(archive)), "msi app.msi 4096");
}

// If this fails, an archive entry could place the installer outside its temporary folder.
TEST(InstallerFormat, KeepsOnlyTheBaseNameOfAnEntry) {
  for (const auto& [name, expected] :
       std::vector<std::pair<std::string, std::string>>{{"../../etc/evil.msi", "evil.msi"},
                                                        {"/abs/path/evil.exe", "evil.exe"},
                                                        {"..\\..\\Windows\\evil.exe", "evil.exe"},
                                                        {"C:evil.msi", "evil.msi"},
                                                        {"C:\\Users\\x\\evil.msi", "evil.msi"}}) {
    auto r = recognize_installer(zip_of({{name, msi_package()}}));
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(r->file_name, expected) << name;
  }
}

// If this fails, a compression bomb or a false size in an archive can exhaust memory.
TEST(InstallerFormat, ArchiveEntriesCannotGrowPastTheLimit) {
  Bytes zeros(2u << 20, 0);
  Bytes archive = zip_of({{"bomb.msi", zeros}});
  ASSERT_LT(archive.size(), 64u * 1024) << "the entry is meant to compress well";
  EXPECT_EQ(describe(recognize_installer(archive, 1u << 20)),
            "error: the installer in the archive is larger than 1048576 bytes");
  EXPECT_EQ(describe(recognize_installer(archive, 2u << 20)), "msi bomb.msi 2097152");
}

// If this fails, a size header that lies is believed.
TEST(InstallerFormat, ArchiveDeclaringAHugeSizeIsNotBelieved) {
  Bytes archive = zip_of({{"app.msi", msi_package()}});
  for (std::size_t i = 0; i + 4 <= archive.size(); ++i) {
    if (std::memcmp(&archive[i], "PK\x03\x04", 4) == 0) put_u32(archive, i + 22, 0xFFFFFFF0u);
    if (std::memcmp(&archive[i], "PK\x01\x02", 4) == 0) put_u32(archive, i + 24, 0xFFFFFFF0u);
  }
  auto r = recognize_installer(archive);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bytes, msi_package()) << "only the bytes really there are kept";
}

// If this fails, a damaged archive is reported as success or as no archive at all.
TEST(InstallerFormat, DamagedArchiveReportsTheArchiveReader) {
  Bytes archive = zip_of({{"app.msi", msi_package()}});
  archive.resize(archive.size() / 2);
  auto r = recognize_installer(archive);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to read the archive: ")) << r.error();

  Bytes garbage = bytes_of("PK\x03\x04");
  garbage.resize(200, 0xAB);
  r = recognize_installer(garbage);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to read the archive: ")) << r.error();
}

}  // namespace
}  // namespace mh::update
