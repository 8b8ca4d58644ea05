#include "lib/seams/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "../support/temp_folder.h"

namespace {

using mh::test::Bytes;

mh::platform::FileSystem& fs() { return mh::platform::system_file_system(); }

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class PosixFiles : public ::testing::Test {
 protected:
  mh::test::TempFolder dir;
};

// Start-up and the swap both work from this path; it must name this very program.
TEST_F(PosixFiles, ReportsTheRunningExecutable) {
  auto exe = fs().executable_path();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(*exe, std::filesystem::canonical("/proc/self/exe"));
}

// The install-kind test must follow links and must not count folders or dangling links.
TEST_F(PosixFiles, TellsRegularFilesFromFoldersAndLinks) {
  mh::test::write_text(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_TRUE(fs().is_regular_file(dir / "file"));
  EXPECT_TRUE(fs().is_regular_file(dir / "link"));
  EXPECT_FALSE(fs().is_regular_file(dir / "folder"));
  EXPECT_FALSE(fs().is_regular_file(dir / "dangling"));
  EXPECT_FALSE(fs().is_regular_file(dir / "missing"));
  EXPECT_TRUE(fs().exists(dir / "folder"));
  EXPECT_TRUE(fs().exists(dir / "link"));
  EXPECT_FALSE(fs().exists(dir / "dangling"));
  EXPECT_FALSE(fs().exists(dir / "missing"));
}

// The Windows name rule lists the folder; every entry must be there, and a missing folder is an error.
TEST_F(PosixFiles, ListsTheNamesInAFolder) {
  mh::test::write_text(dir / "Uninstall.EXE", "x");
  std::filesystem::create_directory(dir / "sub");
  auto names = fs().entry_names(dir.path());
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Uninstall.EXE", "sub"}));
  EXPECT_FALSE(fs().entry_names(dir / "missing").has_value());
}

// Deleting must report the system's reason, so callers can choose to ignore it.
TEST_F(PosixFiles, RemovesFilesAndReportsWhyItCannot) {
  mh::test::write_text(dir / "side", "x");
  ASSERT_TRUE(fs().remove_file(dir / "side").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "side"));
  EXPECT_EQ(fs().remove_file(dir / "side").error(), "No such file or directory");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(fs().remove_file(dir / "folder").error(), "Is a directory");
}

// The swap moves the running file onto an existing side file: the target must be replaced.
TEST_F(PosixFiles, RenamesReplacingTheTarget) {
  mh::test::write_text(dir / "a", "new");
  mh::test::write_text(dir / "b", "old");
  ASSERT_TRUE(fs().rename_replacing(dir / "a", dir / "b").has_value());
  EXPECT_EQ(mh::test::read_text(dir / "b"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(fs().rename_replacing(dir / "a", dir / "b").error(), "No such file or directory");
}

// The new executable takes the old one's mode exactly, whatever the umask says.
TEST_F(PosixFiles, WritesWithTheModeOfAnotherFile) {
  mh::test::write_text(dir / "old", "x");
  ::chmod((dir / "old").c_str(), 0751);
  auto old_mask = ::umask(077);
  Bytes bytes = {1, 2, 3};
  auto written = fs().write_file(dir / "new", bytes, dir / "old");
  ::umask(old_mask);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(mode_of(dir / "new"), 0751u);
  EXPECT_EQ(fs().read_file(dir / "new").value(), bytes);
  EXPECT_FALSE(fs().write_file(dir / "other", bytes, dir / "missing").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "other"));
}

// An installer handed to the system must be a program it can start: executable for everyone the
// umask allows, and only when asked. Flushed writes land whole like any other.
TEST_F(PosixFiles, WritesAnExecutableWhenAsked) {
  Bytes bytes(70'000, 0x42);
  mh::platform::WriteOptions program;
  program.executable = true;
  program.flush = true;
  auto old_mask = ::umask(022);
  auto written = fs().write_file(dir / "installer", bytes, program);
  auto plain = fs().write_file(dir / "data", bytes);
  ::umask(077);
  auto private_program = fs().write_file(dir / "private", bytes, program);
  ::umask(old_mask);
  ASSERT_TRUE(written.has_value()) << written.error();
  ASSERT_TRUE(plain.has_value()) << plain.error();
  ASSERT_TRUE(private_program.has_value()) << private_program.error();
  EXPECT_EQ(mode_of(dir / "installer"), 0755u);
  EXPECT_EQ(mode_of(dir / "data"), 0644u);
  EXPECT_EQ(mode_of(dir / "private"), 0700u);
  EXPECT_EQ(fs().read_file(dir / "installer").value(), bytes);
  EXPECT_FALSE(fs().write_file(dir / "missing" / "installer", bytes, program).has_value());
}

// The lock beside an executable keeps a second holder out, whether it asks through another call
// in this process or from another process, and is free again once released or its holder ends.
TEST_F(PosixFiles, LocksAFileAgainstEveryOtherHolder) {
  const auto path = dir / "app.exe.lock";
  {
    auto held = fs().try_lock_file(path);
    ASSERT_TRUE(held.has_value()) << held.error();
    ASSERT_NE(*held, nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
    auto again = fs().try_lock_file(path);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, nullptr) << "a second call in this process took the lock";

    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      auto theirs = fs().try_lock_file(path);
      ::_exit(!theirs ? 2 : *theirs ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the lock";
  }
  auto after = fs().try_lock_file(path);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_NE(*after, nullptr) << "the lock outlived its holder";
  after->reset();

  // A holder that dies without releasing leaves no lock behind.
  std::fflush(nullptr);
  pid_t holder = ::fork();
  if (holder == 0) {
    auto mine = fs().try_lock_file(path);
    (void)mine.value().release();
    ::_exit(0);
  }
  ::waitpid(holder, nullptr, 0);
  auto freed = fs().try_lock_file(path);
  ASSERT_TRUE(freed.has_value());
  EXPECT_NE(*freed, nullptr);

  EXPECT_FALSE(fs().try_lock_file(dir / "missing" / "app.exe.lock").has_value());
}

// Writing over a longer file must not leave its tail behind.
TEST_F(PosixFiles, TruncatesAnExistingFile) {
  mh::test::write_text(dir / "f", std::string(5000, 'x'));
  Bytes bytes(10, 'y');
  ASSERT_TRUE(fs().write_file(dir / "f", bytes).has_value());
  EXPECT_EQ(mh::test::read_text(dir / "f"), std::string(10, 'y'));
  Bytes big(3 * 1024 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(fs().write_file(dir / "f", big).has_value());
  EXPECT_EQ(fs().read_file(dir / "f").value(), big);
}

// A write into a missing folder fails with the system's reason.
TEST_F(PosixFiles, ReportsWhyAWriteOrReadFails) {
  Bytes bytes = {1};
  EXPECT_EQ(fs().write_file(dir / "missing" / "f", bytes).error(), "No such file or directory");
  EXPECT_EQ(fs().read_file(dir / "missing").error(), "No such file or directory");
}

}  // namespace
