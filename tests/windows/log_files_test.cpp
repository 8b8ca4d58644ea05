// The support log's files on Windows, against the real file system.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "lib/runtime/log.h"
#include "lib/seams/log_files.h"
#include "support.h"

namespace {

using mh::wintest::read_text;
using mh::wintest::TempFolder;

mh::platform::LogFiles& files() { return mh::platform::system_log_files(); }

std::filesystem::path local_app_data() {
  PWSTR local = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local) folder = local;
  if (local) CoTaskMemFree(local);
  return folder;
}

// The README sends users to %LOCALAPPDATA%\com.quillmarket.client; the log must be there.
TEST(Win32LogFiles, KeepsTheLogInTheLocalApplicationDataFolder) {
  const auto folder = files().log_folder("com.quillmarket.client");
  ASSERT_FALSE(local_app_data().empty());
  EXPECT_EQ(folder, local_app_data() / L"com.quillmarket.client");
}

// A fresh profile has no folder yet: the first line makes it. A folder that cannot be made costs
// only the line.
TEST(Win32LogFiles, CreatesTheFoldersAndAppends) {
  TempFolder dir;
  const auto file = dir / "a" / "b" / "moonharbor.log";
  ASSERT_TRUE(files().append(file, "one\n"));
  ASSERT_TRUE(files().append(file, "two\n"));
  EXPECT_EQ(read_text(file), "one\ntwo\n");
  EXPECT_EQ(files().size(file), 8u);
  EXPECT_EQ(files().size(dir / "missing.log"), 0u);
  mh::test::write_text(dir / "plain", "a file, not a folder");
  EXPECT_FALSE(files().append(dir / "plain" / "moonharbor.log", "line\n"));
}

// Another copy of the client (the new one after a swap) may hold the log open while this one
// writes and rotates it.
TEST(Win32LogFiles, RotatesAndAppendsWhileAnotherCopyHoldsTheFile) {
  TempFolder dir;
  mh::runtime::LogSink sink(files(), dir.path(), 60, [] { return std::chrono::system_clock::time_point{}; });
  sink.write("a", "first");
  HANDLE other =
      CreateFileW((dir / "moonharbor.log").c_str(), FILE_APPEND_DATA,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  sink.write("a", "second");  // 34 + 35 bytes pass 60: rotates
  CloseHandle(other);
  EXPECT_EQ(read_text(dir / "moonharbor.log"), "1970-01-01T00:00:00.000Z a: second\n");
  EXPECT_EQ(read_text(dir / "moonharbor.log.1"), "1970-01-01T00:00:00.000Z a: first\n");
}

}  // namespace
