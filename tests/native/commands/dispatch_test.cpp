/*
 * Drives dispatch_call with the program's own command rows and checks which body runs, on which
 * thread, and what the page gets back. The Dispatch fixture swaps the bodies for ones that record
 * their arguments and thread, while Replies keeps what comes back under the index of the call. A
 * test makes its calls, waits or reads the answers, joins the workers with finish(), and only then
 * looks at the totals. That order matters: before the join, a late second reply or a stray body
 * run could still be on its way.
 */
#include "lib/commands/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/nav/launcher_origin.h"
#include "lib/runtime/async_runtime.h"

namespace mh::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kLauncher = nav::kLauncherOrigin;

// One run of a body, recorded from inside it, so the test sees what arrived after decoding.
struct BodyCall {
  std::string command;
  std::vector<std::string> arguments;
  // Compared with the fixture's `caller` to tell a body run during dispatch from one run on a
  // worker.
  std::thread::id thread;
};

// The thread is the one that invoked the replier, which need not be the one that made the call.
struct Answer {
  Reply reply;
  std::thread::id thread;
};

// Collects the replies of many calls; `answers[i]` belongs to the i-th replier handed out.
class Replies {
 public:
  Replier replier() {
    std::lock_guard lock(mutex_);
    // The closure keeps an index and not a reference to its slot, since handing out the next
    // replier can reallocate `answers_`.
    const std::size_t index = answers_.size();
    answers_.emplace_back();
    return [this, index](Reply r) {
      std::lock_guard lock(mutex_);
      // Appends and never overwrites, so a call answered twice shows up as size 2 and one never
      // answered as size 0.
      answers_[index].push_back({std::move(r), std::this_thread::get_id()});
      changed_.notify_all();
    };
  }
  // Returns a copy made under the lock, so a caller may inspect it while workers still reply. An
  // index never handed out throws std::out_of_range.
  std::vector<Answer> of(std::size_t index) {
    std::lock_guard lock(mutex_);
    return answers_.at(index);
  }
  // True once no handed-out replier is without an answer, false after ten seconds. It asks for at
  // least one answer, not exactly one, so tests check the size separately after finish().
  bool wait_for_all() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 10s, [this] { return std::ranges::all_of(answers_, [](const auto& a) { return !a.empty(); }); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<Answer>> answers_;
};

// The real rows with recording bodies, so routing, decoding and threads are those of the program.
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() {
    // Keeps the order of kCommandRows, which the tests that replace table[0] and table[1] rely on.
    for (const CommandRow& row : kCommandRows)
      table.push_back({row, [this, row](const std::vector<std::string>& arguments) -> Reply {
                         // Bodies may run on both workers and on the calling thread at once, so
                         // the record needs its own lock.
                         std::lock_guard lock(mutex);
                         calls.push_back({std::string(row.name), arguments, std::this_thread::get_id()});
                         return json{{"ran", row.name}};
                       }});
  }

  // Takes the next reply index, so the n-th call of a test, counted from 0, is read with
  // replies.of(n). Must not follow finish(), which leaves `async` null.
  Replier call(std::string_view name, const json& args, std::string_view sender = kLauncher) {
    Replier r = replies.replier();
    dispatch_call(table, *async, official, sender, name, args, r);
    return r;
  }
  // Joins the workers, so every queued task has finished and replied (or never will).
  void finish() { async.reset(); }
  std::vector<BodyCall> body_calls() {
    std::lock_guard lock(mutex);
    return calls;
  }

  std::vector<std::string> official{"https://gw.example", "http://localhost:3000"};
  std::vector<Command> table;
  std::unique_ptr<runtime::AsyncRuntime> async = std::make_unique<runtime::AsyncRuntime>(2);
  Replies replies;
  std::mutex mutex;
  std::vector<BodyCall> calls;
  // Taken while the fixture is built, on the thread that later runs the test body.
  const std::thread::id caller = std::this_thread::get_id();
};

// Wrong here means a page could run a command under a name the table does not have.
TEST_F(Dispatch, NamesOutsideTheTableGetTheBridgesOwnErrorAtOnce) {
  // Near misses of real names: other case, a trailing blank, camel case, then the empty name and
  // names in the style of other bridge calls. A lookup that trims or ignores case would accept
  // some of them.
  const std::string names[] = {
      "Open_System_Browser", "GET_AUTO_UPDATE_CAPABILITY", "perform_desktop_update ", "performDesktopUpdate", "",
      "event.listen",        "plugin:updater|check"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    // Carries the arguments of both commands that need one, so a name matched too loosely would
    // reach a body and not stop at an argument error.
    call(names[i], json{{"url", "https://x.example/"}, {"serverUrl", "https://gw.example"}});
    const auto got = replies.of(i);
    ASSERT_EQ(got.size(), 1u) << "not answered before dispatch returned";
    ASSERT_FALSE(got[0].reply.has_value());
    EXPECT_EQ(got[0].reply.error(), "Command " + names[i] + " not found");
  }
  // Joining first means a task queued by mistake would have run by the time the record is read.
  finish();
  EXPECT_TRUE(body_calls().empty());
}

// Wrong here means the capability query would leave the main thread, or a long update or browser
// start would block it.
TEST_F(Dispatch, EachRowRunsWhereTheTableSays) {
  call("get_auto_update_capability", json::object());
  // Read without waiting: the reply must be there when the call returns.
  const auto sync_answer = replies.of(0);
  ASSERT_EQ(sync_answer.size(), 1u) << "synchronous row did not reply before returning";
  EXPECT_EQ(sync_answer[0].thread, caller);
  EXPECT_EQ(sync_answer[0].reply, json({{"ran", "get_auto_update_capability"}}));

  // The blanks around the address are deliberate; the body must receive them, as trimming is not
  // the dispatcher's job.
  call("open_system_browser", json{{"url", " https://x.example/ "}});
  call("perform_desktop_update", json{{"serverUrl", "https://gw.example"}});
  ASSERT_TRUE(replies.wait_for_all());
  finish();

  EXPECT_EQ(replies.of(1)[0].reply, json({{"ran", "open_system_browser"}}));
  EXPECT_NE(replies.of(1)[0].thread, caller);
  EXPECT_EQ(replies.of(2)[0].reply, json({{"ran", "perform_desktop_update"}}));
  EXPECT_NE(replies.of(2)[0].thread, caller);

  const auto ran = body_calls();
  ASSERT_EQ(ran.size(), 3u);
  // Looked up by name because two workers may record their bodies in either order.
  for (const BodyCall& c : ran) {
    SCOPED_TRACE(c.command);
    if (c.command == "get_auto_update_capability") {
      EXPECT_EQ(c.thread, caller);
      EXPECT_TRUE(c.arguments.empty());
    } else {
      EXPECT_NE(c.thread, caller);
      const std::string expected = c.command == "open_system_browser" ? " https://x.example/ " : "https://gw.example";
      EXPECT_EQ(c.arguments, std::vector<std::string>{expected}) << "arguments are passed on undecorated";
    }
  }
}

// Wrong here means a malformed call would reach a body with made-up arguments, or the page would
// get an error that does not say which argument of which command is wrong.
TEST_F(Dispatch, ArgumentsMustBeTextsUnderTheirExactNames) {
  // One malformed call and the full text the page must get. The text names argument, command and
  // reason: {"url": 5} ends in "expected a string, got number", while {"URL": ...} counts as
  // missing because keys are compared exactly.
  struct Row {
    std::string command;
    json args;
    std::string error;
  } rows[] = {
      {"open_system_browser", json(),
       "invalid args `url` for command `open_system_browser`: no argument object was given"},
      {"open_system_browser", json::array({"https://x.example/"}),
       "invalid args `url` for command `open_system_browser`: no argument object was given"},
      {"open_system_browser", json("https://x.example/"),
       "invalid args `url` for command `open_system_browser`: no argument object was given"},
      {"open_system_browser", json::object(),
       "invalid args `url` for command `open_system_browser`: the argument is missing"},
      {"open_system_browser", json{{"URL", "https://x.example/"}},
       "invalid args `url` for command `open_system_browser`: the argument is missing"},
      {"open_system_browser", json{{"url", 5}},
       "invalid args `url` for command `open_system_browser`: expected a string, got number"},
      {"open_system_browser", json{{"url", nullptr}},
       "invalid args `url` for command `open_system_browser`: expected a string, got null"},
      {"open_system_browser", json{{"url", {{"href", "https://x.example/"}}}},
       "invalid args `url` for command `open_system_browser`: expected a string, got object"},
      {"perform_desktop_update", json(),
       "invalid args `serverUrl` for command `perform_desktop_update`: no argument object was given"},
      {"perform_desktop_update", json{{"server_url", "https://gw.example"}},
       "invalid args `serverUrl` for command `perform_desktop_update`: the argument is missing"},
      {"perform_desktop_update", json{{"serverUrl", true}},
       "invalid args `serverUrl` for command `perform_desktop_update`: expected a string, got boolean"},
  };
  // Calls go out in row order, so reply i belongs to rows[i] whichever thread delivers it.
  for (const Row& row : rows) call(row.command, row.args);
  ASSERT_TRUE(replies.wait_for_all());
  finish();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].command + " " + rows[i].args.dump());
    const auto got = replies.of(i);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_FALSE(got[0].reply.has_value());
    EXPECT_EQ(got[0].reply.error(), rows[i].error);
  }
  EXPECT_TRUE(body_calls().empty()) << "a body ran despite an argument error";
}

// Wrong here means the capability query would fail for a page that sends no or extra arguments.
TEST_F(Dispatch, CommandWithoutArgumentsAcceptsAnyArgumentValue) {
  // Null, an empty object, an unknown key and an array: for a command that takes an argument, the
  // null and the array would already be errors.
  for (const json& args : {json(), json::object(), json{{"extra", 1}}, json::array()})
    call("get_auto_update_capability", args);
  finish();
  // The 4 must match the number of values in the list above.
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(replies.of(i).size(), 1u);
    EXPECT_TRUE(replies.of(i)[0].reply.has_value());
  }
  EXPECT_EQ(body_calls().size(), 4u);
}

// Wrong here means any site the window shows could open the browser or start an update.
TEST_F(Dispatch, OnlyTheLauncherAndOfficialServersMayCall) {
  struct Row {
    std::string sender;
    bool admitted;
  } rows[] = {
      {std::string(kLauncher), true},
      {"https://gw.example", true},
      {"http://localhost:3000", true},
      {"https://evil.example", false},
      {"null", false},
      {"", false},
      {"http://gw.example", false},
      {"https://gw.example:444", false},
  };
  // Three calls for each sender, in the order the checking loop below repeats. The update call of
  // the second sender, for example, has index 1 * 3 + 2 = 5.
  for (const Row& row : rows) {
    call("open_system_browser", json{{"url", "https://x.example/"}}, row.sender);
    call("get_auto_update_capability", json::object(), row.sender);
    call("perform_desktop_update", json{{"serverUrl", "https://gw.example"}}, row.sender);
  }
  ASSERT_TRUE(replies.wait_for_all());
  finish();
  std::size_t index = 0, admitted = 0;
  for (const Row& row : rows) {
    for (std::string_view name : {"open_system_browser", "get_auto_update_capability", "perform_desktop_update"}) {
      SCOPED_TRACE(row.sender + " " + std::string(name));
      const auto got = replies.of(index++);
      ASSERT_EQ(got.size(), 1u);
      if (row.admitted) {
        ++admitted;
        EXPECT_TRUE(got[0].reply.has_value());
      } else {
        ASSERT_FALSE(got[0].reply.has_value());
        EXPECT_EQ(got[0].reply.error(), "Command " + std::string(name) + " is not allowed from this page");
      }
    }
  }
  // Three admitted senders times three commands make 9 bodies out of 24 calls; a larger number
  // would mean a refused call still ran its body.
  EXPECT_EQ(body_calls().size(), admitted);
}

// Wrong here means a failing body would leave the page's promise pending forever, or an exception
// would cross the bridge or kill a worker.
TEST_F(Dispatch, ThrowingBodiesStillReplyOnce) {
  // Relies on open_system_browser being the first row and get_auto_update_capability the second.
  // Reordering kCommandRows would put these bodies under other commands.
  table[0].body = [](const std::vector<std::string>&) -> Reply { throw std::runtime_error("disk on fire"); };
  // An int is no std::exception and has no what(), so the expected reply stops after "failed" with
  // no reason attached.
  table[1].body = [](const std::vector<std::string>&) -> Reply { throw 42; };
  call("open_system_browser", json{{"url", "https://x.example/"}});
  // This body runs inside the dispatch call itself, so an exception that got past the dispatcher
  // would surface right here.
  EXPECT_NO_THROW(call("get_auto_update_capability", json::object()));
  ASSERT_TRUE(replies.wait_for_all());
  finish();
  ASSERT_EQ(replies.of(0).size(), 1u);
  EXPECT_EQ(replies.of(0)[0].reply, Reply(std::unexpected("Command open_system_browser failed: disk on fire")));
  ASSERT_EQ(replies.of(1).size(), 1u);
  EXPECT_EQ(replies.of(1)[0].reply, Reply(std::unexpected("Command get_auto_update_capability failed")));
}

// Wrong here means overlapping calls could swap, lose or double their replies.
TEST_F(Dispatch, OverlappingCallsEachGetExactlyTheirOwnReply) {
  // Echoes its own argument, which makes a reply traceable to its call. Addresses ending in 3
  // (calls 3, 13, 23 and 33) are refused, so errors and values are mixed among the workers.
  table[0].body = [](const std::vector<std::string>& a) -> Reply {
    if (a[0].ends_with("3")) return std::unexpected("refused " + a[0]);
    return json(a[0]);
  };
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i) call("open_system_browser", json{{"url", "https://x.example/" + std::to_string(i)}});
  ASSERT_TRUE(replies.wait_for_all());
  finish();
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    const auto got = replies.of(i);
    ASSERT_EQ(got.size(), 1u);
    const std::string url = "https://x.example/" + std::to_string(i);
    // Rebuilds the expected result from the index alone, so a reply delivered to the wrong call
    // fails even if the total is right.
    EXPECT_EQ(got[0].reply, url.ends_with("3") ? Reply(std::unexpected("refused " + url)) : Reply(json(url)));
  }
}

// Wrong here means a replier that throws (a torn-down page) would crash the caller or be retried.
TEST_F(Dispatch, ThrowingReplierIsCalledOnceAndNothingEscapes) {
  // A plain int is enough, as this row replies on the calling thread before dispatch returns.
  int sync_calls = 0;
  EXPECT_NO_THROW(
      dispatch_call(table, *async, official, kLauncher, "get_auto_update_capability", json::object(), [&](Reply) {
        ++sync_calls;
        throw std::runtime_error("page gone");
      }));
  EXPECT_EQ(sync_calls, 1);

  // Incremented on a worker, hence atomic. The closure shares ownership, so the counter lives as
  // long as some copy of the replier does.
  auto async_calls = std::make_shared<std::atomic<int>>(0);
  dispatch_call(table, *async, official, kLauncher, "open_system_browser", json{{"url", "https://x.example/"}},
                [async_calls](Reply) {
                  ++*async_calls;
                  throw std::runtime_error("page gone");
                });
  // These repliers bypass `replies`, so there is nothing to wait on; joining the workers is what
  // guarantees the count is final.
  finish();
  EXPECT_EQ(*async_calls, 1);
}

}  // namespace
}  // namespace mh::commands
