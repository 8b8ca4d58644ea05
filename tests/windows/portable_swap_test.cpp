// The portable swap on Windows: in this process over the real file services, and as a whole in a
// copy of this program that replaces its own running executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "../native/support/fakes.h"
#include "lib/runtime/delayed.h"
#include "lib/runtime/end_process.h"
#include "lib/seams/process.h"
#include "lib/update/portable_swap.h"
#include "lib/update/side_file.h"
#include "portable_copy.h"
#include "run_program.h"
#include "support.h"

namespace mh::wintest {

// A swap over the given file and process services, with a shell that records what reaches it.
struct SwapRun {
  explicit SwapRun(platform::FileSystem& files, platform::Processes& processes) : files(files), processes(processes) {}
  platform::FileSystem& files;
  platform::Processes& processes;
  test::FakeShell shell;

  std::expected<void, std::string> swap(std::span<const std::uint8_t> file, const update::SwapServices& services) {
    auto run = update::begin_portable_run(files);
    if (!run) return std::unexpected(run.error());
    return update::swap_portable_executable(files, processes, shell, *run, file, services);
  }
};

int run_as_portable_copy(const char* new_file) {
  auto bytes = platform::system_file_system().read_file(new_file);
  if (!bytes) return 4;
  SwapRun run(platform::system_file_system(), platform::system_processes());
  // No event loop runs here, so the exit request is refused and the process ends at once.
  run.shell.exit_delivered = false;
  update::SwapServices services{runtime::run_detached_after, runtime::end_process};
  if (auto swapped = run.swap(*bytes, services); !swapped) {
    std::fprintf(stderr, "%s\n", swapped.error().c_str());
    return 5;
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return 6;
}

}  // namespace mh::wintest

namespace {

using mh::wintest::Bytes;
using mh::wintest::bytes_of;
using mh::wintest::FilesWithExecutable;
using mh::wintest::read_bytes;
using mh::wintest::TempFolder;
using mh::wintest::write_bytes;

Bytes new_executable(std::size_t size = 1'000'000) {
  Bytes bytes(size, 0x42);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  return bytes;
}

class PortableSwapOnWindows : public ::testing::Test {
 protected:
  std::expected<void, std::string> swap(const Bytes& file) {
    mh::update::SwapServices services{
        [this](auto delay, auto action) { delays_.push_back({delay, std::move(action)}); }, [](int) {}};
    return run_.swap(file, services);
  }

  TempFolder folder_;
  std::filesystem::path exe_ = folder_ / "Moonharbor.exe";
  std::filesystem::path side_ = folder_ / "Moonharbor.exe.old";
  FilesWithExecutable files_{exe_};
  mh::test::FakeProcesses processes_;
  mh::wintest::SwapRun run_{files_, processes_};
  std::vector<mh::test::Delayed> delays_;
  Bytes old_exe_ = bytes_of("MZ old executable");

  void SetUp() override { write_bytes(exe_, old_exe_); }
};

// The new file takes the executable's place, the old one becomes the side file, and the new one
// is started without arguments before the exit 80 ms later.
TEST_F(PortableSwapOnWindows, SwapsAndStartsTheNewExecutable) {
  auto file = new_executable();
  ASSERT_TRUE(swap(file).has_value());
  EXPECT_EQ(read_bytes(exe_), file);
  EXPECT_EQ(read_bytes(side_), old_exe_);
  ASSERT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(processes_.started[0].program, exe_);
  EXPECT_TRUE(processes_.started[0].args.empty());
  ASSERT_EQ(delays_.size(), 1u);
  EXPECT_EQ(delays_[0].delay, std::chrono::milliseconds(80));
}

// A side file left by an earlier update is replaced; at most one exists.
TEST_F(PortableSwapOnWindows, ReplacesAnEarlierSideFile) {
  write_bytes(side_, bytes_of("MZ older still"));
  ASSERT_TRUE(swap(new_executable()).has_value());
  EXPECT_EQ(read_bytes(side_), old_exe_);
}

// A failed write must not leave a half-written executable: the old one is renamed back over it
// and the side file is gone.
TEST_F(PortableSwapOnWindows, RollsBackAFailedWrite) {
  files_.write_failure = "There is not enough space on the disk.";
  auto result = swap(new_executable());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không thể ghi tệp Portable mới: There is not enough space on the disk.");
  EXPECT_EQ(read_bytes(exe_), old_exe_);
  EXPECT_FALSE(std::filesystem::exists(side_));
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("Moonharbor.exe.new")) << entry.path().filename();
  EXPECT_TRUE(processes_.started.empty());
}

// A folder where the side file goes makes the rename fail and leaves the executable in place.
TEST_F(PortableSwapOnWindows, StopsWhenTheRenameFails) {
  std::filesystem::create_directory(side_);
  write_bytes(side_ / "keep", bytes_of("k"));
  auto result = swap(new_executable());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Không thể đổi tên tệp Portable đang chạy để nâng cấp tại chỗ: "))
      << result.error();
  EXPECT_GT(result.error().size(),
            std::string_view("Không thể đổi tên tệp Portable đang chạy để nâng cấp tại chỗ: ").size());
  EXPECT_EQ(read_bytes(exe_), old_exe_);
  EXPECT_TRUE(processes_.started.empty());
}

// Only a Windows executable of at least 1,000,000 bytes is accepted; nothing is touched otherwise.
TEST_F(PortableSwapOnWindows, RefusesWhatIsNotAWindowsExecutable) {
  Bytes elf = new_executable();
  elf[0] = 0x7F;
  elf[1] = 'E';
  for (const auto& file : {new_executable(999'999), elf}) {
    auto result = swap(file);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Tệp Portable tải về không hợp lệ.");
  }
  EXPECT_EQ(read_bytes(exe_), old_exe_);
  EXPECT_FALSE(std::filesystem::exists(side_));
}

// A copy renamed by the user (upper case, or without an extension) still updates.
TEST_F(PortableSwapOnWindows, UpdatesARenamedCopy) {
  struct Case {
    const char* exe;
    const char* side;
  } cases[] = {{"MOONHARBOR.EXE", "MOONHARBOR.exe.old"}, {"Moonharbor", "Moonharbor.exe.old"}};
  for (const auto& c : cases) {
    TempFolder folder;
    write_bytes(folder / c.exe, old_exe_);
    FilesWithExecutable files(folder / c.exe);
    mh::test::FakeProcesses processes;
    mh::wintest::SwapRun run(files, processes);
    ASSERT_TRUE(run.swap(new_executable(), {[](auto, auto) {}, [](int) {}}).has_value()) << c.exe;
    EXPECT_EQ(read_bytes(folder / c.side), old_exe_) << c.exe;
    EXPECT_EQ(read_bytes(folder / c.exe), new_executable()) << c.exe;
  }
}

// The whole swap as Windows runs it: a running copy renames its own executable aside, writes the
// new one (here the probe), starts it and ends with code 0 after 80 ms; the new instance's start
// then deletes the old executable once the old process has let go of it.
TEST(PortableSwapOfARunningCopy, ReplacesItselfRestartsAndIsCleanedUpByTheNewInstance) {
  TempFolder folder;
  auto copy = folder / "Moonharbor.exe";
  auto self = mh::wintest::test_program_folder() / "moonharbor_windows_tests.exe";
  ASSERT_TRUE(CopyFileW(self.c_str(), copy.c_str(), TRUE));
  auto probe = read_bytes(mh::wintest::probe_program());
  ASSERT_FALSE(probe.empty());
  // Bytes after the image are ignored by the loader; they bring the probe to the minimum size.
  if (probe.size() < mh::update::kMinimumPortableSize) probe.resize(mh::update::kMinimumPortableSize, 0);
  auto new_file = folder / "download.bin";
  write_bytes(new_file, probe);

  SetEnvironmentVariableW(L"MH_PROBE_TOKEN", L"inherited");
  auto code = mh::wintest::run_and_wait(copy, {mh::wintest::kPortableCopyFlag, new_file.string()}, folder.path(),
                                        std::chrono::seconds(30));
  SetEnvironmentVariableW(L"MH_PROBE_TOKEN", nullptr);
  ASSERT_TRUE(code.has_value()) << "the copy did not end";
  EXPECT_EQ(*code, 0u) << "4: no file, 5: swap failed, 6: not ended after the swap";

  EXPECT_EQ(read_bytes(copy), probe);
  EXPECT_FALSE(std::filesystem::exists(folder / "Moonharbor.exe.new"));
  auto record = mh::wintest::wait_for_probe_record(folder.path(), std::chrono::seconds(20));
  ASSERT_FALSE(record.empty()) << "the new executable did not start";
  EXPECT_EQ(record, "args 0\ncwd " + folder.path().string() + "\ntoken inherited\n");
  EXPECT_TRUE(mh::wintest::wait_for_absence(folder / "Moonharbor.exe.old", std::chrono::seconds(10)))
      << "the side file is still there";
  // The probe still runs for a moment; its folder goes once it has ended.
  EXPECT_TRUE(mh::wintest::wait_until_deleted(copy, std::chrono::seconds(10)));
}

}  // namespace
