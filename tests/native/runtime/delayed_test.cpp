#include "lib/runtime/delayed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "../support/no_threads.h"

namespace mh::runtime {
namespace {

using namespace std::chrono_literals;

// Broken if the timed actions stopped running off the caller's thread after their delay.
TEST(RunDetachedAfter, RunsTheActionOnAThreadOfItsOwn) {
  std::atomic<bool> done{false};
  std::thread::id ran_on;
  ASSERT_TRUE(run_detached_after(20ms, [&] {
    ran_on = std::this_thread::get_id();
    done = true;
  }));
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(done);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

// Broken if a throwing action escaped its thread (std::terminate ends the process).
TEST(RunDetachedAfter, SwallowsWhatTheActionThrows) {
  std::atomic<bool> reached{false};
  ASSERT_TRUE(run_detached_after(0ms, [&] {
    reached = true;
    throw 1;
  }));
  for (int i = 0; i < 500 && !reached; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(reached);
}

// The exit codes of the children below: what the caller saw when no thread could be made.
enum Outcome { Reported = 0, ClaimedStarted = 1, RanAnyway = 2, RanOnCaller = 3, DidNotRun = 4 };

class RunDetachedAfterDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Broken if std::system_error from std::thread reached the caller: the side-file retry at
// start-up or a navigation follow-up would end the whole process.
TEST_F(RunDetachedAfterDeathTest, ReportsAThreadThatCannotBeMadeAndDropsTheAction) {
  EXPECT_EXIT(
      {
        mh::test::forbid_new_threads();
        std::atomic<bool> ran{false};
        const bool started = run_detached_after(0ms, [&] { ran = true; });
        std::this_thread::sleep_for(50ms);
        std::_Exit(started ? ClaimedStarted : ran ? RanAnyway : Reported);
      },
      ::testing::ExitedWithCode(Reported), "");
}

// Broken if the exit after a portable swap (or the restart after an installer hand-off) were
// lost with its thread: the old instance would keep running beside the new one.
TEST_F(RunDetachedAfterDeathTest, OrNowRunsTheActionOnTheCallerWhenNoThreadCanBeMade) {
  EXPECT_EXIT(
      {
        mh::test::forbid_new_threads();
        const auto caller = std::this_thread::get_id();
        std::thread::id ran_on;
        run_detached_after_or_now(80ms, [&] { ran_on = std::this_thread::get_id(); });
        std::_Exit(ran_on == caller ? RanOnCaller : DidNotRun);
      },
      ::testing::ExitedWithCode(RanOnCaller), "");
}

}  // namespace
}  // namespace mh::runtime
