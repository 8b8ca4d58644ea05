// The single-instance claim over a private session bus, with each instance its own process (as
// starts of the client are): the first owns the name, a later one is secondary, and an instance
// that released the name for its successor lets that successor come up as the primary.
#include "platform/gtk/single_instance.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_folder.h"
#include "gtk_test_support.h"

extern char** environ;

namespace {

constexpr const char* kId = "com.quillmarket.instancetest";

const char* role_name(mh::gtk::InstanceRole role) {
  switch (role) {
    case mh::gtk::InstanceRole::Primary:
      return "primary";
    case mh::gtk::InstanceRole::Secondary:
      return "secondary";
    case mh::gtk::InstanceRole::Alone:
      break;
  }
  return "alone";
}

// Run as a probe (a copy of this program with MH_INSTANCE_PROBE set), it claims the name, says its
// role, then follows "release" and "reclaim" lines on its input until the input ends. It runs a
// main loop, as the client does: a later start asks the primary about itself while registering.
struct Probe {
  mh::gtk::SingleInstance instance{kId};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
};

gboolean on_probe_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(probe->loop);
    return G_SOURCE_REMOVE;
  }
  const std::string command(line);
  g_free(line);
  if (command == "release\n") probe->instance.release();
  if (command == "reclaim\n") probe->instance.reclaim();
  std::printf("done\n");
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

const bool probe_run = [] {
  if (!std::getenv("MH_INSTANCE_PROBE")) return false;
  Probe probe;
  std::printf("%s\n", role_name(probe.instance.role()));
  std::fflush(stdout);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_probe_input, &probe);
  g_main_loop_run(probe.loop);
  std::_Exit(0);
}();

// One start of the "client": a probe process on the bus at `address`.
class Start {
 public:
  explicit Start(const std::string& address) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      setenv("MH_INSTANCE_PROBE", "1", 1);
      unsetenv("DISPLAY");  // no bus started on demand for the display
      execl("/proc/self/exe", "probe", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    role_ = line();
  }
  ~Start() { end(); }

  const std::string& role() const { return role_; }
  std::string ask(const char* command) {
    std::fprintf(to_, "%s\n", command);
    std::fflush(to_);
    return line();
  }
  // The start ends, and its connection with it.
  void end() {
    if (pid_ <= 0) return;
    std::fclose(to_);
    std::fclose(from_);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  std::string line() {
    char text[64] = {};
    if (!from_ || !std::fgets(text, sizeof text, from_)) return "<no answer>";
    std::string s(text);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::string role_;
};

class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto socket = folder_.path() / "bus";
    address_ = "unix:path=" + socket.string();
    const std::string listen = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr};
    if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      GTEST_SKIP() << "dbus-daemon cannot be started";
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(socket)) << "dbus-daemon did not listen";
  }
  void TearDown() override {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
  }
  mh::test::TempFolder folder_;
  std::string address_;
  pid_t daemon_ = 0;
};

// A second start must hand over instead of running a second client.
TEST_F(PrivateBus, TheFirstStartOwnsTheNameALaterOneIsSecondary) {
  Start first(address_);
  EXPECT_EQ(first.role(), "primary");
  Start second(address_);
  EXPECT_EQ(second.role(), "secondary");
  second.end();
  first.end();
  // The name goes with the process that owned it.
  Start after(address_);
  EXPECT_EQ(after.role(), "primary");
}

// An update's restart starts the successor while this instance still runs: after the release the
// successor must be the primary, or it would hand over to an instance that is ending.
TEST_F(PrivateBus, ASuccessorStartedAfterTheReleaseIsThePrimary) {
  Start old(address_);
  ASSERT_EQ(old.role(), "primary");
  ASSERT_EQ(old.ask("release"), "done");
  Start successor(address_);
  EXPECT_EQ(successor.role(), "primary");
  // Taking the name back while the successor holds it changes nothing.
  ASSERT_EQ(old.ask("reclaim"), "done");
  EXPECT_EQ(Start(address_).role(), "secondary");
  successor.end();
  Start later(address_);
  EXPECT_EQ(later.role(), "primary");
}

// A successor that could not be started: the instance that stays takes its claim back.
TEST_F(PrivateBus, AReclaimedNameMakesLaterStartsSecondaryAgain) {
  Start running(address_);
  ASSERT_EQ(running.role(), "primary");
  ASSERT_EQ(running.ask("release"), "done");
  ASSERT_EQ(running.ask("reclaim"), "done");
  EXPECT_EQ(Start(address_).role(), "secondary");
}

// No session bus: every start runs on its own, as a plain program.
TEST(NoSessionBus, EveryStartRunsAlone) {
  mh::test::TempFolder folder;
  const std::string nowhere = "unix:path=" + (folder.path() / "no-bus").string();
  Start first(nowhere);
  Start second(nowhere);
  EXPECT_EQ(first.role(), "alone");
  EXPECT_EQ(second.role(), "alone");
  EXPECT_EQ(first.ask("release"), "done");  // nothing to give up, and no failure
}

}  // namespace

MH_GTK_TEST_MAIN()
