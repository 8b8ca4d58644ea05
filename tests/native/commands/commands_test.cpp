#include "lib/commands/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fake_context.h"
#include "lib/update/capability.h"

namespace mh::commands {
namespace {

using nlohmann::json;

// One reply, waited for from whichever thread sends it.
class OneReply {
 public:
  Replier replier() {
    return [this](Reply r) {
      std::lock_guard lock(mutex_);
      ++count_;
      reply_ = std::move(r);
      changed_.notify_all();
    };
  }
  std::optional<Reply> wait() {
    if (!test::wait_until(mutex_, changed_, [this] { return count_ > 0; })) return std::nullopt;
    std::lock_guard lock(mutex_);
    return reply_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  std::optional<Reply> reply_;
};

class ProgramCommands : public ::testing::Test {
 protected:
  ProgramCommands() { fake.manifest.official_origins = {"https://gw.example", "http://localhost:3000"}; }
  test::FakeContext fake;
};

// Wrong here means the page's browser sign-in would not reach the system's URL opener, or would
// run on the main thread.
TEST_F(ProgramCommands, OpenSystemBrowserReachesTheOpenerOffTheCallingThread) {
  OneReply reply;
  dispatch(fake.ctx, "mh-launcher://localhost", "open_system_browser",
           json{{"url", "\n https://gw.example/auth/login "}}, reply.replier());
  const auto got = reply.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Reply(json(nullptr)));
  std::lock_guard lock(fake.opener.mutex);
  EXPECT_EQ(fake.opener.opened, std::vector<std::string>{"https://gw.example/auth/login"});
  EXPECT_NE(fake.opener.thread, std::this_thread::get_id());
}

// Wrong here means the page would think the browser opened when the system could not start it.
TEST_F(ProgramCommands, OpenerFailureIsTheRejection) {
  fake.opener.failure = "no handler for https";
  OneReply reply;
  dispatch(fake.ctx, "https://gw.example", "open_system_browser", json{{"url", "https://gw.example/"}},
           reply.replier());
  const auto got = reply.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Reply(std::unexpected(std::string("no handler for https"))));
}

// Wrong here means the sender check would use some other list than the manifest's official origins.
TEST_F(ProgramCommands, SendersAreCheckedAgainstTheManifestsOfficialOrigins) {
  OneReply official, foreign;
  dispatch(fake.ctx, "http://localhost:3000", "open_system_browser", json{{"url", "https://a.example/"}},
           official.replier());
  dispatch(fake.ctx, "http://localhost:3001", "open_system_browser", json{{"url", "https://b.example/"}},
           foreign.replier());
  ASSERT_TRUE(official.wait());
  const auto refused = foreign.wait();
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, Reply(std::unexpected(std::string("Command open_system_browser is not allowed from this page"))));
  // Both have replied, and a reply follows the open, so nothing else can still be opened.
  std::lock_guard lock(fake.opener.mutex);
  EXPECT_EQ(fake.opener.opened, std::vector<std::string>{"https://a.example/"});
}

// Wrong here means the capability query would not answer inside the dispatch with the update
// module's record.
TEST_F(ProgramCommands, CapabilityAnswersAtOnceWithTheUpdateRecord) {
  OneReply reply;
  dispatch(fake.ctx, "mh-launcher://localhost", "get_auto_update_capability", json::object(), reply.replier());
  ASSERT_EQ(reply.count(), 1) << "not answered before dispatch returned";
  EXPECT_EQ(*reply.wait(), Reply(update::get_auto_update_capability(fake.package_marker, fake.files)));
}

// Wrong here means a malformed or foreign update call would start downloading or touch files.
TEST_F(ProgramCommands, RefusedUpdateCallsNeverReachTheUpdate) {
  struct Row {
    std::string sender;
    json args;
    std::string error;
  } rows[] = {
      {"mh-launcher://localhost", json::object(),
       "invalid args `serverUrl` for command `perform_desktop_update`: the argument is missing"},
      {"mh-launcher://localhost", json{{"serverUrl", 3000}},
       "invalid args `serverUrl` for command `perform_desktop_update`: expected a string, got number"},
      {"https://evil.example", json{{"serverUrl", "https://gw.example"}},
       "Command perform_desktop_update is not allowed from this page"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sender + " " + row.args.dump());
    OneReply reply;
    dispatch(fake.ctx, row.sender, "perform_desktop_update", row.args, reply.replier());
    const auto got = reply.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Reply(std::unexpected(row.error)));
  }
  EXPECT_TRUE(fake.http.requests.empty());
  EXPECT_TRUE(fake.files.log.empty());
  EXPECT_TRUE(fake.processes.started.empty());
  EXPECT_TRUE(fake.shell.events.empty());
}

}  // namespace
}  // namespace mh::commands
