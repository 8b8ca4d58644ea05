// The Windows file services the start-up clean-up, install-kind detection and the portable swap
// stand on, against the real file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/seams/files.h"
#include "support.h"

namespace {

using mh::wintest::bytes_of;
using mh::wintest::read_bytes;
using mh::wintest::TempFolder;
using mh::wintest::write_bytes;

mh::platform::FileSystem& files() { return mh::platform::system_file_system(); }

// Holds a file open the way a running program or a virus scanner does: others may read it, but
// not delete or replace it.
class OpenWithoutDeleteShare {
 public:
  explicit OpenWithoutDeleteShare(const std::filesystem::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~OpenWithoutDeleteShare() { close(); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// Without the running program's own path neither the clean-up nor the swap finds its files.
TEST(Win32Files, ReportsThisProgramsFullPath) {
  auto exe = files().executable_path();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_TRUE(exe->is_absolute()) << exe->string();
  EXPECT_EQ(exe->filename(), std::filesystem::path("moonharbor_windows_tests.exe"));
  EXPECT_TRUE(files().is_regular_file(*exe));
}

// A folder named like the uninstaller must not count as one; a missing entry is neither.
TEST(Win32Files, TellsFilesFoldersAndMissingEntriesApart) {
  TempFolder folder;
  write_bytes(folder / "file.exe", bytes_of("x"));
  std::filesystem::create_directory(folder / "folder.exe");
  struct Case {
    const char* name;
    bool exists;
    bool regular;
  } cases[] = {{"file.exe", true, true}, {"folder.exe", true, false}, {"missing.exe", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(files().exists(folder / c.name), c.exists) << c.name;
    EXPECT_EQ(files().is_regular_file(folder / c.name), c.regular) << c.name;
  }
}

// Links are followed: a link to a file is a file, a link whose target is gone names nothing.
TEST(Win32Files, FollowsSymbolicLinks) {
  TempFolder folder;
  write_bytes(folder / "target.exe", bytes_of("x"));
  if (!CreateSymbolicLinkW((folder / "link.exe").c_str(), (folder / "target.exe").c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "symbolic links cannot be made here";
  // Wine reports success but makes a link that names nothing.
  if (GetFileAttributesW((folder / "link.exe").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "symbolic links made here do not resolve";
  EXPECT_TRUE(files().is_regular_file(folder / "link.exe"));
  ASSERT_TRUE(DeleteFileW((folder / "target.exe").c_str()));
  EXPECT_FALSE(files().exists(folder / "link.exe"));
  EXPECT_FALSE(files().is_regular_file(folder / "link.exe"));
}

// Deleting is the clean-up's first attempt; a file still held open must fail so that the retry
// runs, and a missing file is a failure too.
TEST(Win32Files, DeletesAFileUnlessItIsHeldOpen) {
  TempFolder folder;
  write_bytes(folder / "a.exe.old", bytes_of("old"));
  {
    OpenWithoutDeleteShare held(folder / "a.exe.old");
    ASSERT_TRUE(held.valid());
    auto refused = files().remove_file(folder / "a.exe.old");
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().empty());
    EXPECT_TRUE(files().exists(folder / "a.exe.old"));
  }
  EXPECT_TRUE(files().remove_file(folder / "a.exe.old").has_value());
  EXPECT_FALSE(files().exists(folder / "a.exe.old"));
  EXPECT_FALSE(files().remove_file(folder / "a.exe.old").has_value());
}

// The swap's rename must replace a side file that is still there, and fail on a folder.
TEST(Win32Files, RenamesReplacingAFileButNotAFolder) {
  TempFolder folder;
  write_bytes(folder / "app.exe", bytes_of("new"));
  write_bytes(folder / "app.exe.old", bytes_of("stale"));
  ASSERT_TRUE(files().rename_replacing(folder / "app.exe", folder / "app.exe.old").has_value());
  EXPECT_EQ(read_bytes(folder / "app.exe.old"), bytes_of("new"));
  EXPECT_FALSE(files().exists(folder / "app.exe"));

  std::filesystem::create_directory(folder / "taken");
  write_bytes(folder / "taken" / "keep", bytes_of("k"));
  auto refused = files().rename_replacing(folder / "app.exe.old", folder / "taken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(read_bytes(folder / "app.exe.old"), bytes_of("new"));
}

// The new executable is written over whatever stands at the path, in full, and a write that
// cannot happen says so.
TEST(Win32Files, WritesCreatingOrTruncatingAndReadsBack) {
  TempFolder folder;
  write_bytes(folder / "app.exe", mh::wintest::Bytes(5000, 0x11));
  mh::wintest::Bytes image(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);
  ASSERT_TRUE(files().write_file(folder / "app.exe", image, folder / "app.exe").has_value());
  auto back = files().read_file(folder / "app.exe");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, image);

  EXPECT_FALSE(files().write_file(folder / "no-such-folder" / "app.exe", image, {}).has_value());
  EXPECT_FALSE(files().read_file(folder / "missing.exe").has_value());
  {
    OpenWithoutDeleteShare held(folder / "app.exe");
    ASSERT_TRUE(held.valid());
    EXPECT_FALSE(files().write_file(folder / "app.exe", bytes_of("x"), {}).has_value());
  }
  EXPECT_EQ(read_bytes(folder / "app.exe"), image);
}

// The swap flushes the new file through the handle that wrote it, before it renames anything.
TEST(Win32Files, FlushesAWrittenFile) {
  TempFolder folder;
  mh::platform::WriteOptions flushed;
  flushed.flush = true;
  auto written = files().write_file(folder / "app.exe.new", bytes_of("MZ new"), flushed);
  EXPECT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_bytes(folder / "app.exe.new"), bytes_of("MZ new"));
  EXPECT_FALSE(files().write_file(folder / "no-such-folder" / "app.exe", bytes_of("MZ"), flushed).has_value());
}

// The lock beside an executable keeps a second holder out until the first lets go.
TEST(Win32Files, LocksAFileAgainstASecondHolder) {
  TempFolder folder;
  {
    auto held = files().try_lock_file(folder / "app.exe.lock");
    ASSERT_TRUE(held.has_value()) << held.error();
    ASSERT_NE(*held, nullptr);
    auto again = files().try_lock_file(folder / "app.exe.lock");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, nullptr);
  }
  auto after = files().try_lock_file(folder / "app.exe.lock");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_NE(*after, nullptr);
  EXPECT_FALSE(files().try_lock_file(folder / "missing" / "app.exe.lock").has_value());
}

// Folder listings come back as UTF-8, so names outside the ANSI code page survive.
TEST(Win32Files, ListsEntryNamesInUtf8) {
  TempFolder folder;
  write_bytes(folder.path() / std::filesystem::path(u8"Tệp Ứng dụng.exe"), bytes_of("x"));
  std::filesystem::create_directory(folder / "Uninstall.EXE");
  auto names = files().entry_names(folder.path());
  ASSERT_TRUE(names.has_value()) << names.error();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"T\xe1\xbb\x87p \xe1\xbb\xa8ng d\xe1\xbb\xa5ng.exe", "Uninstall.EXE"}));
  EXPECT_FALSE(files().entry_names(folder / "missing").has_value());
}

}  // namespace
