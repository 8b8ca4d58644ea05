// The program's own commands fed every kind of JSON a bridge message can carry, and texts no page
// would send: each call gets exactly one reply, an error text that says what is wrong, and no body
// runs on arguments it did not ask for.
#include "lib/commands/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_context.h"
#include "lib/update/capability.h"

namespace mh::commands {
namespace {

using nlohmann::json;
using namespace std::string_literals;

constexpr std::string_view kLauncher = "mh-launcher://localhost";

std::string shown(const Reply& reply);

// Counts every reply of every call; `finish` joins the workers, so afterwards no reply can come.
class BadInput : public ::testing::Test {
 protected:
  BadInput() { fake->manifest.official_origins = {"http://localhost:3000"}; }

  std::size_t call(std::string_view name, const json& args, std::string_view sender = kLauncher) {
    std::size_t index;
    {
      std::lock_guard lock(mutex);
      index = replies.size();
      replies.emplace_back();
    }
    dispatch(fake->ctx, sender, name, args, [this, index](Reply r) {
      std::lock_guard lock(mutex);
      replies[index].push_back(std::move(r));
    });
    return index;
  }

  // Waits until every call has replied (a body has done its work by then), keeps what the fakes
  // recorded, then joins the run time.
  void drain() {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (std::ranges::all_of(replies, [](const auto& r) { return !r.empty(); })) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    {
      std::lock_guard lock(fake->opener.mutex);
      opened = fake->opener.opened;
    }
    http_requests = fake->http.requests.size();
    file_changes = fake->files.log.size();
    fake.reset();
  }

  // The one reply of call `index`, shown; fails the test when there were none or several.
  std::string only_reply(std::size_t index) {
    std::lock_guard lock(mutex);
    EXPECT_EQ(replies.at(index).size(), 1u) << "call " << index;
    return replies.at(index).empty() ? "no reply" : shown(replies.at(index).front());
  }

  std::unique_ptr<test::FakeContext> fake = std::make_unique<test::FakeContext>();
  std::mutex mutex;
  std::vector<std::vector<Reply>> replies;
  std::vector<std::string> opened;
  std::size_t http_requests = 0;
  std::size_t file_changes = 0;
};

// Replies compared as "error: <text>" or "value: <JSON>", which read well when they differ.
std::string shown(const Reply& reply) {
  return reply ? "value: " + reply->dump(-1, ' ', true, json::error_handler_t::replace) : "error: " + reply.error();
}
std::string error(std::string text) { return "error: " + text; }

json nested_arrays(int depth) {
  json value = json::array();
  for (int i = 0; i < depth; ++i) value = json::array({std::move(value)});
  return value;
}

struct Value {
  std::string label;
  json value;
  std::string type_name;
};

std::vector<Value> every_json_type() {
  return {
      {"null", json(nullptr), "null"},
      {"true", json(true), "boolean"},
      {"false", json(false), "boolean"},
      {"zero", json(0), "number"},
      {"negative", json(-7), "number"},
      {"largest unsigned", json(18446744073709551615ull), "number"},
      {"fraction", json(1.5), "number"},
      {"empty array", json::array(), "array"},
      {"array holding the address", json::array({"https://x.example/"}), "array"},
      {"object holding the address", json{{"href", "https://x.example/"}}, "object"},
      {"binary", json::binary({0x68, 0x74, 0x74, 0x70}), "binary"},
      {"arrays nested 512 deep", nested_arrays(512), "array"},
  };
}

// Wrong here means a page could pass something that is not an argument object and still have the
// browser opened or an update started, or wait forever for the answer.
TEST_F(BadInput, ArgumentObjectsOfEveryJsonType) {
  std::vector<Value> values = every_json_type();
  values.push_back({"text", json("https://x.example/"), "string"});
  values.push_back({"empty text", json(""), "string"});
  struct Sent {
    std::string label;
    std::size_t browser, capability, update;
  };
  std::vector<Sent> sent;
  for (const Value& v : values) {
    if (v.value.is_object()) continue;  // objects are argument objects; the next test has them
    sent.push_back({v.label, call("open_system_browser", v.value), call("get_auto_update_capability", v.value),
                    call("perform_desktop_update", v.value)});
  }
  const Reply capability = update::get_auto_update_capability(fake->package_marker, fake->files);
  drain();
  for (const Sent& s : sent) {
    SCOPED_TRACE(s.label);
    EXPECT_EQ(only_reply(s.browser),
              error("invalid args `url` for command `open_system_browser`: no argument object was given"s));
    EXPECT_EQ(only_reply(s.update),
              error("invalid args `serverUrl` for command `perform_desktop_update`: no argument object was given"s));
    // The capability query takes no arguments, so whatever came along is ignored.
    EXPECT_EQ(only_reply(s.capability), shown(capability));
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(http_requests, 0u);
  EXPECT_EQ(file_changes, 0u);
}

// Wrong here means an argument of another type would be turned into a text and acted on, or the
// error would not name the type the page sent.
TEST_F(BadInput, ArgumentsOfEveryOtherJsonType) {
  struct Sent {
    std::string label, type_name;
    std::size_t browser, update;
  };
  std::vector<Sent> sent;
  for (const Value& v : every_json_type()) {
    // Beside the argument, members of other names and types must change nothing.
    json browser_args{{"url", v.value}, {"URL", "https://x.example/"}, {"extra", nested_arrays(8)}};
    json update_args{{"serverUrl", v.value}, {"server_url", "http://localhost:3000"}};
    sent.push_back(
        {v.label, v.type_name, call("open_system_browser", browser_args), call("perform_desktop_update", update_args)});
  }
  drain();
  for (const Sent& s : sent) {
    SCOPED_TRACE(s.label);
    EXPECT_EQ(only_reply(s.browser),
              error("invalid args `url` for command `open_system_browser`: expected a string, got " + s.type_name));
    EXPECT_EQ(
        only_reply(s.update),
        error("invalid args `serverUrl` for command `perform_desktop_update`: expected a string, got " + s.type_name));
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(http_requests, 0u);
}

// Wrong here means a very long text would be cut, refused without a reply, or crash the dispatch.
TEST_F(BadInput, HugeTextsAreAnsweredOnce) {
  const std::string long_path(16u << 20, 'a');
  const std::string url = "https://x.example/" + long_path;
  const std::size_t browser = call("open_system_browser", json{{"url", url}});
  const std::string long_name(1u << 20, 'n');
  const std::size_t unknown = call(long_name, json{{"url", url}});
  const std::size_t update = call("perform_desktop_update", json{{"serverUrl", "https://" + long_path}});
  const std::size_t foreign = call("open_system_browser", json{{"url", url}}, "https://" + long_path);
  drain();
  EXPECT_EQ(only_reply(browser), "value: null");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], url) << "the address reached the opener altered";
  EXPECT_EQ(only_reply(unknown), error("Command " + long_name + " not found"));
  EXPECT_TRUE(only_reply(update).starts_with("error: ")) << only_reply(update);
  EXPECT_GT(only_reply(update).size(), error("").size());
  EXPECT_EQ(only_reply(foreign), error("Command open_system_browser is not allowed from this page"s));
  EXPECT_EQ(file_changes, 0);
}

// Wrong here means bytes that are not UTF-8 (which no JSON reader lets through, but a caller of
// the dispatch can pass) would be trimmed past their end, change the command looked up, or be
// "repaired" on the way to the opener.
TEST_F(BadInput, TextsThatAreNotUtf8) {
  struct Row {
    std::string label, url, expected;
    std::vector<std::string> opened;
  } rows[] = {
      {"stray bytes in the path", "https://x.example/\xff\xfe", "value: null", {"https://x.example/\xff\xfe"}},
      {"a cut-off sequence at the end", "https://x.example/\xe2\x80", "value: null", {"https://x.example/\xe2\x80"}},
      {"a lone continuation byte in front",
       "\x80https://x.example/",
       error("Only http:// and https:// URLs are permitted"),
       {}},
      {"an overlong blank in front",
       "\xc0\xa0https://x.example/",
       error("Only http:// and https:// URLs are permitted"),
       {}},
      {"real line separators around",
       "\xe2\x80\xa8https://x.example/\xe2\x80\xa9",
       "value: null",
       {"https://x.example/"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // One context per row, so what the opener saw belongs to this row; the reply follows the
    // open, so the replier reads the opener's record, and leaving the scope joins the worker.
    std::vector<Reply> got;
    std::vector<std::string> seen;
    {
      test::FakeContext single;
      dispatch(single.ctx, kLauncher, "open_system_browser", json{{"url", row.url}}, [&](Reply r) {
        std::lock_guard lock(single.opener.mutex);
        seen = single.opener.opened;
        got.push_back(std::move(r));
      });
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(shown(got[0]), row.expected);
    EXPECT_EQ(seen, row.opened);
  }

  const std::size_t name = call("open_system_browser\xff", json{{"url", "https://x.example/"}});
  const std::size_t with_nul = call("open_system_browser\0"s, json{{"url", "https://x.example/"}});
  const std::size_t update = call("perform_desktop_update", json{{"serverUrl", "https://x.example\xff\xfe"}});
  const std::size_t sender =
      call("open_system_browser", json{{"url", "https://x.example/"}}, "mh-launcher://localhost\xff");
  drain();
  EXPECT_EQ(only_reply(name), error("Command open_system_browser\xff not found"s));
  EXPECT_EQ(only_reply(with_nul), error("Command open_system_browser\0 not found"s));
  EXPECT_TRUE(only_reply(update).starts_with("error: ")) << only_reply(update);
  EXPECT_GT(only_reply(update).size(), error("").size());
  EXPECT_EQ(only_reply(sender), error("Command open_system_browser is not allowed from this page"s));
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace mh::commands
