// The portable swap over the real file system, in a temporary folder.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "../support/executables.h"
#include "../support/fakes.h"
#include "../support/real_files.h"
#include "../support/temp_folder.h"
#include "lib/seams/files.h"
#include "lib/update/portable_swap.h"
#include "lib/update/side_file.h"

namespace {

using mh::test::Bytes;
using mh::test::FilesWithExecutable;

Bytes read_all(const std::filesystem::path& p) { return mh::platform::system_file_system().read_file(p).value(); }

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

ino_t file_id(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

class PortableSwapOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    mh::test::write_bytes(exe_, old_exe_);
    ::chmod(exe_.c_str(), 0750);
  }

  std::expected<void, std::string> swap(bool links = true) {
    FilesWithExecutable files(exe_, links);
    mh::update::SwapServices services{
        [this](auto delay, auto action) { delays_.push_back({delay, std::move(action)}); }, [](int) {}};
    auto run = mh::update::begin_portable_run(files);
    if (!run) return std::unexpected(run.error());
    return mh::update::swap_portable_executable(files, processes_, shell_, *run, new_exe_, services);
  }

  mh::test::TempFolder folder_;
  std::filesystem::path exe_ = folder_.path() / "moonharbor";
  std::filesystem::path side_ = folder_.path() / "moonharbor.exe.old";
  // As swaps named their new file before each run had its own name.
  std::filesystem::path new_file_ = folder_.path() / "moonharbor.exe.new";
  // New files of runs (any token) still beside the executable.
  std::vector<std::string> runs_new_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      if (entry.path().filename().string().starts_with("moonharbor.exe.new-"))
        names.push_back(entry.path().filename().string());
    return names;
  }
  Bytes old_exe_ = mh::test::bytes_of("old executable");
  Bytes new_exe_ = mh::test::native_executable(1'000'000, 0x42);

  mh::test::FakeShell shell_;
  mh::test::FakeProcesses processes_;
  std::vector<mh::test::Delayed> delays_;
};

// The new file must keep the old one's mode, or the restarted copy is not executable.
TEST_F(PortableSwapOnDisk, ReplacesTheFileKeepingItsModeAndMovesTheOldOneAside) {
  auto running = file_id(exe_);
  ASSERT_TRUE(swap().has_value());
  EXPECT_EQ(read_all(exe_), new_exe_);
  EXPECT_EQ(mode_of(exe_), 0750u);
  EXPECT_EQ(read_all(side_), old_exe_);
  EXPECT_EQ(file_id(side_), running) << "the side file must be the running file itself, not a copy";
  EXPECT_TRUE(runs_new_files().empty());
  ASSERT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(processes_.started[0].program, exe_);
}

// On a file system without hard links the running file is renamed aside instead, to the same end.
TEST_F(PortableSwapOnDisk, RenamesTheOldOneAsideWhereTheFileSystemCannotLink) {
  auto running = file_id(exe_);
  mh::test::write_bytes(side_, mh::test::bytes_of("older still"));
  ASSERT_TRUE(swap(false).has_value());
  EXPECT_EQ(read_all(exe_), new_exe_);
  EXPECT_EQ(mode_of(exe_), 0750u);
  EXPECT_EQ(read_all(side_), old_exe_);
  EXPECT_EQ(file_id(side_), running);
  EXPECT_TRUE(runs_new_files().empty());
  EXPECT_EQ(processes_.started.size(), 1u);
}

// A new file left by a swap cut short is never written through: were it a link to another file,
// that file would be overwritten with the update. Each run writes a name of its own.
TEST_F(PortableSwapOnDisk, ReplacesANewFileLeftByASwapCutShort) {
  auto elsewhere = folder_.path() / "notes.txt";
  mh::test::write_bytes(elsewhere, mh::test::bytes_of("the user's notes"));
  std::filesystem::create_symlink(elsewhere, new_file_);
  ASSERT_TRUE(swap().has_value());
  EXPECT_EQ(read_all(elsewhere), mh::test::bytes_of("the user's notes"));
  EXPECT_EQ(read_all(exe_), new_exe_);
  EXPECT_EQ(mode_of(exe_), 0750u);
  EXPECT_TRUE(runs_new_files().empty());
}

// At most one side file exists: an earlier one is replaced by the new one.
TEST_F(PortableSwapOnDisk, ReplacesASideFileLeftByAnEarlierUpdate) {
  mh::test::write_bytes(side_, mh::test::bytes_of("older still"));
  ASSERT_TRUE(swap().has_value());
  EXPECT_EQ(read_all(side_), old_exe_);
  EXPECT_EQ(read_all(exe_), new_exe_);
}

// A name with an extension of its own gets its extension replaced, in the same folder.
TEST_F(PortableSwapOnDisk, DerivesTheSideFileFromANameWithAnExtension) {
  exe_ = folder_.path() / "Moonharbor.AppImage";
  mh::test::write_bytes(exe_, old_exe_);
  ASSERT_TRUE(swap().has_value());
  EXPECT_EQ(read_all(folder_.path() / "Moonharbor.exe.old"), old_exe_);
}

// What stands where the side file goes (here a folder) makes the rename fail with nothing changed.
TEST_F(PortableSwapOnDisk, LeavesEverythingInPlaceWhenTheRenameFails) {
  std::filesystem::create_directory(side_);
  std::ofstream(side_ / "keep") << "x";
  auto result = swap();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không thể đổi tên tệp Portable đang chạy để nâng cấp tại chỗ: Is a directory");
  EXPECT_EQ(read_all(exe_), old_exe_);
  EXPECT_TRUE(runs_new_files().empty());
  EXPECT_TRUE(processes_.started.empty());
}

// A folder the copy may not write to: the new file cannot be made beside the old one, and the
// executable stays.
TEST_F(PortableSwapOnDisk, LeavesEverythingInPlaceInAReadOnlyFolder) {
  // Root ignores permission bits, so it needs the immutable flag for the same effect.
  bool immutable = ::geteuid() == 0;
  int fd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  if (immutable) {
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      ::close(fd);
      GTEST_SKIP() << "this file system has no immutable flag";
    }
    int locked = flags | FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &locked) != 0) {
      ::close(fd);
      GTEST_SKIP() << "the immutable flag cannot be set here";
    }
  } else {
    ::chmod(folder_.path().c_str(), 0555);
  }
  auto result = swap();
  if (immutable)
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  else
    ::chmod(folder_.path().c_str(), 0755);
  ::close(fd);

  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Không thể ghi tệp Portable mới: ")) << result.error();
  EXPECT_GT(result.error().size(), std::string_view("Không thể ghi tệp Portable mới: ").size());
  EXPECT_EQ(read_all(exe_), old_exe_);
  EXPECT_FALSE(std::filesystem::exists(side_));
  EXPECT_TRUE(runs_new_files().empty());
}

// A write that fails midway (file size limit) must leave the old executable at its path and
// neither the side file nor the half-written new file behind.
TEST_F(PortableSwapOnDisk, PutsTheOldExecutableBackWhenTheWriteFails) {
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 500'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = swap();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không thể ghi tệp Portable mới: File too large");
  EXPECT_EQ(read_all(exe_), old_exe_);
  EXPECT_EQ(mode_of(exe_), 0750u);
  EXPECT_FALSE(std::filesystem::exists(side_));
  EXPECT_TRUE(runs_new_files().empty());
  EXPECT_TRUE(processes_.started.empty());
}

}  // namespace
