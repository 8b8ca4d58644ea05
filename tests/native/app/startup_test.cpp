#include "lib/app/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <sstream>

#include "../support/fakes.h"
#include "../support/memory_log.h"
#include "../support/no_threads.h"
#include "startup_fakes.h"

namespace mh::app {
namespace {

using mh::test::FakeFileSystem;
using testing::FakeShell;
using testing::FakeTimers;
using testing::Journal;

// One start-up's fakes; every member public so table cases can arrange any of them.
struct Rig {
  Rig() : timers(journal), shell(journal) {
    files.journal = &journal;
    files.exe = "/opt/moonharbor/moonharbor";
  }

  StartupSteps steps() {
    StartupSteps s{files};
    s.run_later = timers.run_later();
    s.build_manifest = [this]() -> std::expected<manifest::AppManifest, std::string> {
      journal.push_back("build_manifest");
      if (!manifest_error.empty()) return std::unexpected(manifest_error);
      return testing::small_manifest();
    };
    s.run_on_thread = [this](std::size_t stack, std::function<void()> body) -> std::expected<void, std::string> {
      journal.push_back("thread " + std::to_string(stack));
      if (thread_fails) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
      body();
      journal.push_back("joined");
      return {};
    };
    s.errors = &errors;
    return s;
  }

  Journal journal;
  FakeFileSystem files;
  FakeTimers timers;
  FakeShell shell;
  std::ostringstream errors;
  std::string manifest_error;
  bool thread_fails = false;
};

const std::string kSide = "/opt/moonharbor/moonharbor.exe.old";
const std::string kNewFile = "/opt/moonharbor/moonharbor.exe.new";  // as swaps named it before runs had tokens
const std::string kRunsNewFile = "/opt/moonharbor/moonharbor.exe.new-0123abcd";
const std::string kLock = "lock /opt/moonharbor/moonharbor.exe.lock";
const std::string kList = "list /opt/moonharbor";

class Startup : public ::testing::Test, public Rig {};

TEST_F(Startup, RunsItsStepsInOrder) {
  // Broken if the window shell were assembled before the clean-up, or built before the manifest.
  files.add(kSide);
  EXPECT_EQ(run_startup(shell, steps()), 0);
  EXPECT_EQ(journal, (Journal{"executable_path", kList, "exists " + kSide, "remove " + kSide, "add_url_opener",
                              "add_navigation_guard", "add_commands", "set_setup", "thread 8388608", "build_manifest",
                              "joined", "build Moonharbor", "run"}));
  EXPECT_TRUE(timers.pending.empty());
  EXPECT_TRUE(errors.str().empty());
}

TEST_F(Startup, AFailedDeleteIsRetriedOnce800msLater) {
  // Broken if a side file still locked by the exiting old process stayed forever, or start-up waited for it.
  files.add(kSide);
  files.remove_failures = {true, false};
  EXPECT_EQ(run_startup(shell, steps()), 0);
  ASSERT_EQ(timers.pending.size(), 1u);
  Journal expected_start{"executable_path", kList,           "exists " + kSide, "remove " + kSide,
                         "run_later 800ms", "add_url_opener"};
  EXPECT_EQ(Journal(journal.begin(), journal.begin() + 6), expected_start);
  EXPECT_EQ(journal.back(), "run") << "start-up went on without the retry";

  journal.clear();
  timers.run_all();
  EXPECT_EQ(journal, Journal{"remove " + kSide});
  EXPECT_FALSE(files.has(kSide));
}

TEST_F(Startup, ASecondFailureIsLeftForTheNextStart) {
  // Broken if the retry retried again, reported, or disturbed the running process.
  files.add(kSide);
  files.remove_failures = {true, true};
  EXPECT_EQ(run_startup(shell, steps()), 0);
  journal.clear();
  timers.run_all();
  EXPECT_EQ(journal, Journal{"remove " + kSide});
  EXPECT_TRUE(timers.pending.empty());
  EXPECT_TRUE(files.has(kSide));
  EXPECT_TRUE(errors.str().empty());
}

TEST_F(Startup, NoSideFileMeansNoDeleteAndNoThread) {
  // Broken if every start tried to delete a file that is not there or started a retry thread.
  EXPECT_EQ(run_startup(shell, steps()), 0);
  // Nor did it make a lock file beside the executable: nothing was there to remove.
  EXPECT_EQ(Journal(journal.begin(), journal.begin() + 4),
            (Journal{"executable_path", kList, "exists " + kSide, "add_url_opener"}));
  EXPECT_TRUE(timers.pending.empty());
}

TEST_F(Startup, DeletesANewFileLeftByAPortableSwapCutShort) {
  // Broken if a half-written update stayed beside the executable until some later update, or its
  // clean-up held up the window or the side file's.
  for (const std::string& path : {kNewFile, kRunsNewFile, kSide, std::string("/opt/moonharbor/moonharbor.exe.newer"),
                                  std::string("/opt/other.exe.new-1")})
    files.add(path);
  files.remove_failures = {true, false, false};
  EXPECT_EQ(run_startup(shell, steps()), 0);
  EXPECT_EQ(Journal(journal.begin(), journal.begin() + 8),
            (Journal{"executable_path", kList, kLock, "remove " + kNewFile, "remove " + kRunsNewFile, "exists " + kSide,
                     "remove " + kSide, "add_url_opener"}));
  EXPECT_TRUE(timers.pending.empty()) << "nothing holds the new file; no retry is needed";
  EXPECT_TRUE(files.has(kNewFile));
  EXPECT_FALSE(files.has(kRunsNewFile));
  EXPECT_FALSE(files.has(kSide));
  EXPECT_TRUE(files.has("/opt/moonharbor/moonharbor.exe.newer")) << "not a name a swap writes";
  EXPECT_TRUE(errors.str().empty());

  Rig again;
  again.files.add(kNewFile);
  EXPECT_EQ(run_startup(again.shell, again.steps()), 0);
  EXPECT_FALSE(again.files.has(kNewFile));
}

TEST_F(Startup, LeavesTheNewFileOfASwapUnderWayElsewhere) {
  // Broken if a second copy starting while another swaps its executable deleted that swap's file.
  files.add(kRunsNewFile);
  files.add(kSide);
  files.locked_elsewhere.insert("/opt/moonharbor/moonharbor.exe.lock");
  EXPECT_EQ(run_startup(shell, steps()), 0);
  EXPECT_EQ(Journal(journal.begin(), journal.begin() + 6),
            (Journal{"executable_path", kList, kLock, "exists " + kSide, "remove " + kSide, "add_url_opener"}));
  EXPECT_TRUE(files.has(kRunsNewFile));
}

TEST_F(Startup, AnUnknownExecutablePathSkipsTheCleanUp) {
  // Broken if start-up stopped, or guessed a path, when the OS cannot name the executable.
  files.exe = std::unexpected(std::string("no /proc"));
  EXPECT_EQ(run_startup(shell, steps()), 0);
  EXPECT_EQ(Journal(journal.begin(), journal.begin() + 2), (Journal{"executable_path", "add_url_opener"}));
}

TEST_F(Startup, FailuresStopWithTheirMessageAndStatus101) {
  // Broken if a failed start carried on, or stopped silently or with another message.
  struct Case {
    std::string what;
    std::function<void(Rig&)> arrange;
    std::string message;
    std::string last_step;
  };
  std::vector<Case> cases{
      {"no manifest thread", [](Rig& t) { t.thread_fails = true; }, "unable to create thread with 8MiB stack\n",
       "thread 8388608"},
      {"manifest fails", [](Rig& t) { t.manifest_error = "bad table"; },
       "failed to build the application manifest: bad table\n", "joined"},
      {"application fails", [](Rig& t) { t.shell.build_error = "no web context"; },
       "error while running Quillmarket client: no web context\n", "build Moonharbor"},
      {"setup fails",
       [](Rig& t) {
         t.shell.on_run = []() -> std::expected<int, std::string> {
           return std::unexpected(std::string("missing main window config"));
         };
       },
       "error while running Quillmarket client: missing main window config\n", "run"},
  };
  for (const auto& c : cases) {
    Rig t;
    c.arrange(t);
    EXPECT_EQ(run_startup(t.shell, t.steps()), kFailureExitCode) << c.what;
    EXPECT_EQ(t.errors.str(), c.message) << c.what;
    EXPECT_EQ(t.journal.back(), c.last_step) << c.what;
  }
}

TEST_F(Startup, TheLoopsExitStatusIsTheProcesses) {
  // Broken if an update's exit code (or a closed window's 0) were replaced on the way out.
  shell.exit_status = 7;
  EXPECT_EQ(run_startup(shell, steps()), 7);
}

// The log a user sends to support must say which copy started and how it ended, and why a start
// failed.
TEST_F(Startup, StartsTheSupportLogWithTheVersionAndInstallKind) {
  struct Case {
    std::string what;
    std::function<void(Rig&)> arrange;
    std::string last_line;
  };
  std::vector<Case> cases{
      {"an ordinary end", [](Rig&) {}, "end: exit status 0"},
      {"application fails", [](Rig& t) { t.shell.build_error = "no web context"; },
       "start: failed: error while running Quillmarket client: no web context"},
      {"setup fails",
       [](Rig& t) {
         t.shell.on_run = []() -> std::expected<int, std::string> {
           return std::unexpected(std::string("missing main window config"));
         };
       },
       "start: failed: error while running Quillmarket client: missing main window config"},
  };
  for (const auto& c : cases) {
    Rig t;
    c.arrange(t);
    mh::test::MemoryLogFiles log_files;
    mh::test::FakeMarker marker;
    marker.type = platform::PackageType::Deb;
    auto steps = t.steps();
    steps.log_files = &log_files;
    steps.package_marker = &marker;
    steps.build_manifest = [] {
      auto m = testing::small_manifest();
      m.identity = {"com.quillmarket.client", "1.1.3"};
      return std::expected<manifest::AppManifest, std::string>(std::move(m));
    };
    run_startup(t.shell, steps);
    runtime::set_log(nullptr);
    EXPECT_EQ(mh::test::lines_after_stamps(log_files.text("/state/com.quillmarket.client/moonharbor.log")),
              (std::vector<std::string>{"start: Moonharbor 1.1.3, install kind linux-deb", c.last_line}))
        << c.what;
  }
}

TEST_F(Startup, TheShellGetsTheBuiltManifestAndTheSetupStep) {
  // Broken if the shell built from another manifest than the one set up, or got no setup step.
  shell.on_run = [this]() -> std::expected<int, std::string> {
    testing::FakeSetupHost host(journal);
    EXPECT_NE(shell.built, nullptr);
    auto ok = shell.setup(host, *shell.built);
    if (!ok) return std::unexpected(ok.error());
    return 0;
  };
  EXPECT_EQ(run_startup(shell, steps()), 0);
  EXPECT_EQ(Journal(journal.end() - 3, journal.end()),
            (Journal{"run", "register_updater https://gateway.example/downloads/api/updater/latest.json",
                     "create_window main"}));
}

TEST(ManifestThread, RunsTheBodyOnAJoinedThreadWithTheRequestedStack) {
  // Broken if the manifest were built on the main thread's small stack or not waited for.
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = pthread_self();
  auto ran = run_on_thread_with_stack(kManifestStackBytes, [&] {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    other_thread = !pthread_equal(pthread_self(), caller);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kManifestStackBytes);
  EXPECT_EQ(kManifestStackBytes, 8u * 1024 * 1024);
}

TEST(ManifestThread, AnImpossibleStackIsTheThreadError) {
  // Broken if a thread that cannot be made ran the body elsewhere or reported something else.
  bool ran_body = false;
  auto ran = run_on_thread_with_stack(1, [&] { ran_body = true; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "unable to create thread with 8MiB stack");
  EXPECT_FALSE(ran_body);
}

TEST(ManifestThread, AnExceptionStaysOnThatThread) {
  // Broken if a throwing manifest builder took the process down through the thread boundary.
  auto ran = run_on_thread_with_stack(kManifestStackBytes, [] { throw std::runtime_error("boom"); });
  EXPECT_TRUE(ran);
}

// Broken if a thread that cannot be made ended the process (std::system_error out of
// std::thread) instead of taking start-up's own paths: the side-file retry is given up silently
// and start-up goes on, and the manifest thread then fails with its message and status 101.
TEST(StartupDeathTest, WithoutThreadsTheRetryIsDroppedAndTheManifestThreadFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Journal journal;
        FakeFileSystem files;
        files.journal = &journal;
        files.exe = "/opt/moonharbor/moonharbor";
        files.add(kSide);
        files.remove_failures = {true};
        FakeShell shell(journal);
        StartupSteps steps{files};  // the real delayed retry and the real manifest thread
        steps.build_manifest = [] { return testing::small_manifest(); };
        mh::test::forbid_new_threads();
        std::_Exit(run_startup(shell, steps));
      },
      ::testing::ExitedWithCode(kFailureExitCode), "unable to create thread with 8MiB stack");
}

}  // namespace
}  // namespace mh::app
