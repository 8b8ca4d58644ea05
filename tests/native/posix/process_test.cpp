#include "lib/seams/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/temp_folder.h"

namespace {

mh::platform::Processes& processes() { return mh::platform::system_processes(); }

// Waits for a file the started program writes last, for at most ten seconds.
std::string wait_for(const std::filesystem::path& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return mh::test::read_text(path);
}

class StartDetached : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = dir / "probe.sh";
    out_ = dir / "out";
    // Arguments, working folder, one variable, a descriptor we leave inheritable, and the session.
    mh::test::write_text(script_,
                         "#!/bin/sh\n"
                         "fd=no; [ -e /proc/$$/fd/57 ] && fd=yes\n"
                         "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                         "printf '%s|%s|%s|%s|%s|%s\\n' \"$#\" \"$*\" \"$PWD\" \"$MH_PROBE_VALUE\" \"$fd\" "
                         "\"$([ \"$sid\" = \"$$\" ] && echo own-session)\" > \"$MH_PROBE_OUT.tmp\"\n"
                         "mv \"$MH_PROBE_OUT.tmp\" \"$MH_PROBE_OUT\"\n");
    ::chmod(script_.c_str(), 0755);
    ::setenv("MH_PROBE_OUT", out_.c_str(), 1);
    ::setenv("MH_PROBE_VALUE", "inherited", 1);
  }
  void TearDown() override {
    ::unsetenv("MH_PROBE_OUT");
    ::unsetenv("MH_PROBE_VALUE");
  }
  mh::test::TempFolder dir;
  std::filesystem::path script_, out_;
};

// The new instance starts bare: no arguments, our environment and working folder, its own
// session, none of our stray descriptors.
TEST_F(StartDetached, StartsWithNoArgumentsTheSameEnvironmentAndFolder) {
  auto work = dir / "work";
  std::filesystem::create_directory(work);
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(work);
  int stray = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(::dup2(stray, 57), 0);
  auto started = processes().start_detached(script_, {});
  ::close(57);
  ::close(stray);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(wait_for(out_), "0||" + work.string() + "|inherited|no|own-session\n");
}

// Installer switches arrive as separate arguments, in order, spaces kept.
TEST_F(StartDetached, PassesArgumentsInOrder) {
  ASSERT_TRUE(processes().start_detached(script_, {"/passive", "two words", ""}).has_value());
  auto line = wait_for(out_);
  EXPECT_TRUE(line.starts_with("3|/passive two words |")) << line;
}

// Nothing is waited for later, so nothing may be left to reap: no zombie per started program.
TEST_F(StartDetached, LeavesNoChildToReap) {
  ASSERT_TRUE(processes().start_detached(script_, {}).has_value());
  wait_for(out_);
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A program that cannot run must be reported with the system's reason, not as started.
TEST_F(StartDetached, ReportsWhyAProgramCannotStart) {
  EXPECT_EQ(processes().start_detached(dir / "missing", {}).error(), "No such file or directory");
  mh::test::write_text(dir / "plain", "not a program");
  ::chmod((dir / "plain").c_str(), 0644);
  EXPECT_EQ(processes().start_detached(dir / "plain", {}).error(), "Permission denied");
  mh::test::write_text(dir / "garbage", "\x01\x02\x03\x04garbage");
  ::chmod((dir / "garbage").c_str(), 0755);
  EXPECT_EQ(processes().start_detached(dir / "garbage", {}).error(), "Exec format error");
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// The package install is waited for: the run comes back only once the program has ended (what
// it wrote last is there), with its status, and leaves no child behind.
TEST_F(StartDetached, RunsAProgramToItsEndWithItsStatus) {
  mh::test::write_text(dir / "slow.sh", "#!/bin/sh\nsleep 0.3\nprintf '%s' \"$*\" > \"$MH_PROBE_OUT\"\nexit \"$1\"\n");
  ::chmod((dir / "slow.sh").c_str(), 0755);
  EXPECT_EQ(processes().run_to_end(dir / "slow.sh", {"0", "two words"}).value(), 0);
  EXPECT_EQ(mh::test::read_text(out_), "0 two words");
  EXPECT_EQ(processes().run_to_end(dir / "slow.sh", {"100"}).value(), 100);
  mh::test::write_text(dir / "killed.sh", "#!/bin/sh\nkill -9 $$\n");
  ::chmod((dir / "killed.sh").c_str(), 0755);
  EXPECT_EQ(processes().run_to_end(dir / "killed.sh", {}).value(), 128 + 9);
  EXPECT_EQ(processes().run_to_end(dir / "missing", {}).error(), "No such file or directory");
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
