// The side file of a portable update on Windows paths, and its clean-up at start over the real
// file system.
#include <windows.h>

#include <gtest/gtest.h>

#include "lib/app/startup.h"
#include "lib/update/side_file.h"
#include "support.h"

namespace {

using mh::wintest::bytes_of;
using mh::wintest::FilesWithExecutable;
using mh::wintest::TempFolder;
using mh::wintest::write_bytes;

// With backslashes, drive letters and shares, only the file name's last extension may change;
// anything else leaves old executables behind or misses them at start.
TEST(Win32SideFile, ReplacesTheLastExtensionOfWindowsPaths) {
  struct Case {
    const wchar_t* exe;
    const wchar_t* side;
  } cases[] = {
      {LR"(C:\Apps\Moonharbor\Client.exe)", LR"(C:\Apps\Moonharbor\Client.exe.old)"},
      {LR"(C:\Apps\my.client.exe)", LR"(C:\Apps\my.client.exe.old)"},
      {LR"(C:\Apps\CLIENT.EXE)", LR"(C:\Apps\CLIENT.exe.old)"},
      {LR"(C:\Apps\Client)", LR"(C:\Apps\Client.exe.old)"},
      {LR"(C:\my.apps\Client)", LR"(C:\my.apps\Client.exe.old)"},
      {LR"(\\server\share\Client.exe)", LR"(\\server\share\Client.exe.old)"},
      {LR"(D:\Trò chơi\Moonharbor.exe)", LR"(D:\Trò chơi\Moonharbor.exe.old)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mh::update::side_file_path(c.exe).wstring(), std::wstring(c.side)) << mh::update::side_file_path(c.exe);
}

struct Scheduled {
  std::chrono::milliseconds delay{};
  std::function<void()> action;
};

class SideFileCleanUp : public ::testing::Test {
 protected:
  void clean_up() {
    mh::app::clean_up_side_file(files_, [this](std::chrono::milliseconds delay, std::function<void()> action) {
      scheduled_.push_back({delay, std::move(action)});
    });
  }

  TempFolder folder_;
  FilesWithExecutable files_{folder_ / "Moonharbor.exe"};
  std::filesystem::path side_ = folder_ / "Moonharbor.exe.old";
  std::vector<Scheduled> scheduled_;
};

// The usual case after an update: the old executable is gone before the window shows.
TEST_F(SideFileCleanUp, DeletesASideFileAtOnce) {
  write_bytes(side_, bytes_of("old"));
  clean_up();
  EXPECT_FALSE(std::filesystem::exists(side_));
  EXPECT_TRUE(scheduled_.empty());
}

// The replaced instance may still hold its file: one retry 800 ms later deletes it once released.
TEST_F(SideFileCleanUp, RetriesOnceWhenTheOldInstanceStillHoldsTheFile) {
  write_bytes(side_, bytes_of("old"));
  HANDLE held = CreateFileW(side_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  clean_up();
  EXPECT_TRUE(std::filesystem::exists(side_));
  ASSERT_EQ(scheduled_.size(), 1u);
  EXPECT_EQ(scheduled_[0].delay, std::chrono::milliseconds(800));
  CloseHandle(held);
  scheduled_[0].action();
  EXPECT_FALSE(std::filesystem::exists(side_));
}

// No side file: nothing is attempted later.
TEST_F(SideFileCleanUp, DoesNothingWithoutASideFile) {
  write_bytes(folder_ / "Moonharbor.exe", bytes_of("exe"));
  clean_up();
  EXPECT_TRUE(scheduled_.empty());
  EXPECT_TRUE(std::filesystem::exists(folder_ / "Moonharbor.exe"));
}

}  // namespace
