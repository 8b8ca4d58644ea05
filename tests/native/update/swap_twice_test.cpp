// A copy that swaps its executable twice without restarting (a retry after the new instance could
// not be started, say). After the first swap /proc/self/exe names the moved file, and "(deleted)"
// once that is gone; both swaps must still act on the path the copy was started from.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "../support/fakes.h"
#include "../support/temp_folder.h"
#include "lib/seams/files.h"
#include "lib/update/portable_swap.h"
#include "lib/update/side_file.h"

extern char** environ;

namespace {

using mh::test::Bytes;

constexpr const char* kChildVariable = "MH_SWAP_TWICE_CHILD";

Bytes with_marker(Bytes program, char marker) {
  program.insert(program.end(), 64, static_cast<std::uint8_t>(marker));
  return program;
}

// Runs in a copy of this test program started from a temporary folder: the real file system is
// the copy's, as it is the client's. Prints what each swap started.
TEST(SwapTwice, InTheCopy) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only inside the copy that SwapTwice.OverRealFiles starts";
  auto& files = mh::platform::system_file_system();
  auto exe = files.executable_path();
  ASSERT_TRUE(exe.has_value()) << exe.error();
  auto program = files.read_file(*exe);
  ASSERT_TRUE(program.has_value()) << program.error();

  mh::test::FakeShell shell;
  mh::test::FakeProcesses processes;
  mh::update::SwapServices services{[](auto, auto) {}, [](int) {}};
  for (char marker_byte : {'1', '2'}) {
    SCOPED_TRACE(marker_byte);
    auto run = mh::update::begin_portable_run(files);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->executable(), *exe);
    auto swapped = mh::update::swap_portable_executable(files, processes, shell, *run,
                                                        with_marker(*program, marker_byte), services);
    ASSERT_TRUE(swapped.has_value()) << swapped.error();
  }
  ASSERT_EQ(processes.started.size(), 2u);
  EXPECT_EQ(processes.started[0].program, *exe);
  EXPECT_EQ(processes.started[1].program, *exe);
}

TEST(SwapTwice, OverRealFiles) {
  mh::test::TempFolder folder;
  const auto copy = folder / "moonharbor";
  std::filesystem::copy_file("/proc/self/exe", copy);
  auto program = mh::test::read_bytes(copy);

  std::string filter = "--gtest_filter=SwapTwice.InTheCopy";
  std::string path = copy.string();
  char* argv[] = {path.data(), filter.data(), nullptr};
  ::setenv(kChildVariable, "1", 1);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  ::unsetenv(kChildVariable);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a swap in the copy failed (its output above says which)";

  // The second swap replaced the first one's file at the same path; the first is the side file.
  EXPECT_EQ(mh::test::read_bytes(copy), with_marker(program, '2'));
  EXPECT_EQ(mh::test::read_bytes(mh::update::side_file_path(copy)), with_marker(program, '1'));
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    auto name = entry.path().filename();
    EXPECT_TRUE(name == copy.filename() || name == mh::update::side_file_path(copy).filename() ||
                name == mh::update::lock_file_path(copy).filename())
        << name;
  }
}

}  // namespace
