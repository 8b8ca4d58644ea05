#include "lib/commands/open_system_browser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/fakes.h"

namespace mh::commands {
namespace {

using test::FakeOpener;

const std::string kOnlyWeb = "Only http:// and https:// URLs are permitted";
const std::string kNoControls = "URLs with control characters or blanks are not permitted";

// Wrong here means the sign-in page would not open for an address with stray white space, a
// non-web address would reach the system's handlers, or the opener would be handed a text that
// it cuts at a NUL or splits at a line break or blank, so that what opens is not what was checked.
TEST(OpenSystemBrowser, OpensTrimmedWebAddressesAndRefusesTheRest) {
  struct Row {
    const char* why;
    std::string url;
    std::optional<std::string> opened;  // nullopt: refused, nothing opened
    std::string refusal = kOnlyWeb;
  } rows[] = {
      {"plain https", "https://gw.example/auth/login?c=1", "https://gw.example/auth/login?c=1"},
      {"plain http", "http://localhost:3000/downloads", "http://localhost:3000/downloads"},
      {"blanks around", "  https://gw.example/a  ", "https://gw.example/a"},
      {"line breaks and tabs around", "\r\n\thttps://gw.example/a\n", "https://gw.example/a"},
      {"no-break and ideographic spaces", "\xC2\xA0https://gw.example/a\xE3\x80\x80", "https://gw.example/a"},
      {"blank inside", " https://gw.example/a b ", std::nullopt, kNoControls},
      {"NUL inside", std::string("https://gw.example/\0https://evil.example/", 41), std::nullopt, kNoControls},
      {"line break inside", "https://gw.example/a\r\nb", std::nullopt, kNoControls},
      {"tab inside", "https://gw.example/a\tb", std::nullopt, kNoControls},
      {"other C0 control", "https://gw.example/\x1b[0m", std::nullopt, kNoControls},
      {"DEL", "https://gw.example/\x7f", std::nullopt, kNoControls},
      {"C1 control", "https://gw.example/\xC2\x9B", std::nullopt, kNoControls},
      {"ideographic space inside",
       "https://gw.example/a\xE3\x80\x80"
       "b",
       std::nullopt, kNoControls},
      {"percent-encoded blank is text", "https://gw.example/a%20b", "https://gw.example/a%20b"},
      {"non-ASCII text",
       "https://gw.example/\xC3\xA9"
       "t\xC3\xA9",
       "https://gw.example/\xC3\xA9"
       "t\xC3\xA9"},
      {"scheme in capitals", "HTTPS://gw.example/", std::nullopt},
      {"mixed case scheme", "Https://gw.example/", std::nullopt},
      {"mail address", "mailto:someone@example.com", std::nullopt},
      {"local file", "file:///etc/passwd", std::nullopt},
      {"script", "javascript:alert(1)", std::nullopt},
      {"product scheme", "moonharbor://open", std::nullopt},
      {"missing slash", "https:/gw.example", std::nullopt},
      {"empty", "", std::nullopt},
      {"blank only", " \n ", std::nullopt},
      {"zero width space before", "\xE2\x80\x8Bhttps://gw.example/", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    FakeOpener opener;
    const Reply got = open_system_browser(opener, row.url);
    if (row.opened) {
      EXPECT_EQ(got, Reply(nlohmann::json(nullptr)));
      EXPECT_EQ(opener.opened, std::vector<std::string>{*row.opened});
    } else {
      EXPECT_EQ(got, Reply(std::unexpected(row.refusal)));
      EXPECT_TRUE(opener.opened.empty());
    }
  }
}

// Wrong here means the page could not tell that the browser did not start, and so would not try
// its other ways to open the sign-in page.
TEST(OpenSystemBrowser, PassesTheOpenersFailureTextThrough) {
  FakeOpener opener;
  opener.failure = "Failed to find default application for content type \xE2\x80\x98x-scheme-handler/https\xE2\x80\x99";
  EXPECT_EQ(open_system_browser(opener, "https://gw.example/"), Reply(std::unexpected(*opener.failure)));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://gw.example/"});
}

}  // namespace
}  // namespace mh::commands
