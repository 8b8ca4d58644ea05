// What a page may have on its way to the native side: the in-flight counts of each channel and
// the reader of link clicks.
#include "lib/commands/channel_limits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace mh::commands {
namespace {

TEST(InFlight, RefusesPastEachLimitUntilAnswersComeBack) {
  // Fails when one message, the number waiting or their total length can pass its limit, when a
  // refused message still counts, or when an answered one keeps counting.
  constexpr ChannelLimits limits{100, 250, 3};
  enum Op { Admit, Release };
  const struct {
    Op op;
    std::size_t length;
    std::string_view refusal;  // empty: admitted (or released)
    std::size_t messages_after, length_after;
  } steps[] = {
      {Admit, 101, kMessageTooLarge, 0, 0},  // one message past its limit
      {Admit, 100, "", 1, 100},              // exactly at it
      {Admit, 100, "", 2, 200},
      {Admit, 51, kTooManyInFlight, 2, 200},  // the total would pass 250
      {Admit, 50, "", 3, 250},                // the total reaches it exactly
      {Admit, 0, kTooManyInFlight, 3, 250},   // the number is full, however short
      {Release, 100, "", 2, 150},
      {Admit, 100, "", 3, 250},
      {Release, 100, "", 2, 150},
      {Release, 100, "", 1, 50},
      {Release, 50, "", 0, 0},
      {Release, 10, "", 0, 0},  // nothing in flight: nothing to give back
      {Admit, 0, "", 1, 0},
  };
  InFlight in_flight(limits);
  int step = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(++step));
    if (s.op == Admit) {
      const auto got = in_flight.admit(s.length);
      EXPECT_EQ(got ? std::string_view() : got.error(), s.refusal);
    } else {
      in_flight.release(s.length);
    }
    EXPECT_EQ(in_flight.messages(), s.messages_after);
    EXPECT_EQ(in_flight.length(), s.length_after);
  }
}

TEST(InFlight, ALengthNearTheTopOfItsRangeCannotWrapTheTotal) {
  // Fails when the total is compared after an addition that wraps around.
  InFlight in_flight({SIZE_MAX, 1000, 10});
  ASSERT_TRUE(in_flight.admit(10));
  EXPECT_EQ(in_flight.admit(SIZE_MAX - 5).error(), kTooManyInFlight);
  EXPECT_EQ(in_flight.length(), 10u);
}

std::string link_click(const std::string& url) {
  return nlohmann::json{{"kind", "facility"}, {"name", "opener.open_url"}, {"args", {{"url", url}}}}.dump();
}

TEST(ReadLinkClick, TakesOnlyALinksAddressWithinTheBound) {
  // Fails when a link click's message can ask for anything but an address to open, when an
  // address past the bound is read (counted in the page's UTF-16 units, not in bytes), or when a
  // real link is refused.
  const std::string prefix = "https://x.example/";
  const std::string longest = prefix + std::string(kMaxLinkAddressLength - prefix.size(), 'a');
  // Three bytes of UTF-8, one unit each; then four bytes, two units each.
  std::string wide = prefix;
  for (std::size_t i = 0; i < kMaxLinkAddressLength - prefix.size(); ++i) wide += "\xE2\x82\xAC";
  std::string astral = prefix;
  for (std::size_t i = 0; i < (kMaxLinkAddressLength - prefix.size()) / 2; ++i) astral += "\xF0\x9F\x98\x80";
  const struct {
    std::string why, text, error;  // error empty: read
  } rows[] = {
      {"a link", link_click("https://x.example/a"), ""},
      {"a mail link", link_click("mailto:a@x.example"), ""},
      {"the longest address", link_click(longest), ""},
      {"one unit longer", link_click(longest + "a"), "bridge message too large"},
      {"three-byte characters up to the bound", link_click(wide), ""},
      {"one more of them", link_click(wide + "\xE2\x82\xAC"), "bridge message too large"},
      {"characters of two units up to the bound", link_click(astral), ""},
      {"one more of them", link_click(astral + "\xF0\x9F\x98\x80"), "bridge message too large"},
      {"a text past any link click", std::string(3 * kMaxLinkClickLength + 1, ' '), "bridge message too large"},
      {"a command", R"({"kind":"invoke","name":"open_system_browser","args":{"url":"https://x"}})",
       "malformed link click"},
      {"another facility", R"({"kind":"facility","name":"event.listen","args":{"event":"x"}})", "malformed link click"},
      {"no arguments", R"({"kind":"facility","name":"opener.open_url"})", "malformed link click"},
      {"arguments of another type", R"({"kind":"facility","name":"opener.open_url","args":["u"]})",
       "malformed link click"},
      {"an address of another type", R"({"kind":"facility","name":"opener.open_url","args":{"url":1}})",
       "malformed link click"},
      {"not JSON", "https://x.example/", "malformed bridge message"},
      {"nested past the bridge's limit",
       R"({"kind":"facility","name":"opener.open_url","args":{"url":"u","x":)" + std::string(600, '[') +
           std::string(600, ']') + "}}",
       "bridge message nested too deeply"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto got = read_link_click(row.text, "mh-launcher://localhost");
    if (row.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->kind, CallKind::Facility);
      EXPECT_EQ(got->origin, "mh-launcher://localhost");
      EXPECT_EQ(got->args.at("url"), nlohmann::json::parse(row.text).at("args").at("url"));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), row.error);
    }
  }
}

std::string source_of(const std::string& relative) {
  std::ifstream in(std::string(MH_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `const NAME = A * B * ...;` or `const NAME = A;` in a script.
std::size_t script_constant(const std::string& source, const std::string& name) {
  std::smatch found;
  if (!std::regex_search(source, found, std::regex("const " + name + " = ([0-9* ]+);"))) return 0;
  std::size_t value = 1;
  std::stringstream factors(found[1].str());
  for (std::string factor; std::getline(factors, factor, '*');) value *= std::stoul(factor);
  return value;
}

TEST(ChannelLimits, ThePageScriptsKeepTheSameBounds) {
  // Fails when the page's scripts and the native readers drift apart: the page would then send
  // what the native side refuses unanswered, or the native side would take more than the page.
  const std::string link_script = source_of("src/platform/scripts/link_click.js");
  EXPECT_EQ(script_constant(link_script, "MAX_ADDRESS_LENGTH"), kMaxLinkAddressLength);
  const std::string bridge_world = source_of("src/platform/gtk/bridge_world.js");
  EXPECT_EQ(script_constant(bridge_world, "MAX_CALL_LENGTH"), kBridgeCallLimits.max_length);
  EXPECT_EQ(script_constant(bridge_world, "MAX_LENGTH_IN_FLIGHT"), kBridgeCallLimits.max_length_in_flight);
  EXPECT_EQ(script_constant(bridge_world, "MAX_CALLS_IN_FLIGHT"), kBridgeCallLimits.max_in_flight);
}

}  // namespace
}  // namespace mh::commands
