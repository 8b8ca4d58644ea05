#include "lib/nav/url_text.h"

#include <gtest/gtest.h>

#include <string>

namespace mh::nav {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// Wrong here means the guard would read the path or query of an address from the wrong place.
TEST(SplitSerializedUrl, FindsSchemePathAndQuery) {
  struct Row {
    std::string url, scheme, path, query;
  } rows[] = {
      {"https://gw.example/a/b?x=1#f?y=2", "https", "/a/b", "x=1"},
      {"https://gw.example/a#frag?not=query", "https", "/a", ""},
      {"https://user:p%40ss@gw.example:8443/p", "https", "/p", ""},
      {"https://gw.example", "https", "", ""},
      {"https://gw.example?q", "https", "", "q"},
      {"mh-launcher://localhost/index.html?logged_out=1", "mh-launcher", "/index.html", "logged_out=1"},
      {"file:///home/a.html", "file", "/home/a.html", ""},
      {"about:blank", "about", "blank", ""},
      {"data:text/html,a?b#c", "data", "text/html,a", "b"},
      {"blob:https://gw.example/id", "blob", "https://gw.example/id", ""},
      {"x:/rooted?q=1", "x", "/rooted", "q=1"},
      {"HTTPS://gw.example/A", "https", "/A", ""},
      {"no-colon/path?q", "", "no-colon/path", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const UrlParts parts = split_serialized_url(row.url);
    EXPECT_EQ(parts.scheme, row.scheme);
    EXPECT_EQ(parts.path, row.path);
    EXPECT_EQ(parts.query, row.query);
  }
}

// Wrong here means a crafted query could smuggle invalid text into the browser hand-off, or a
// valid address would be mangled.
TEST(RepairUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Row {
    const char* why;
    std::string in, out;
  } rows[] = {
      {"ascii", "abc", "abc"},
      {"valid two, three and four bytes", "\xC3\xA9\xE2\x80\x83\xF0\x9F\x8C\x8A",
       "\xC3\xA9\xE2\x80\x83\xF0\x9F\x8C\x8A"},
      {"lone continuation", "a\x80z", "a" + kFffd + "z"},
      {"lone byte FF", "\xFF", kFffd},
      {"overlong lead C0", "\xC0\xAF", kFffd + kFffd},
      {"truncated three-byte at end", "a\xE2\x80", "a" + kFffd},
      {"truncated then ascii", "\xE2\x80z", kFffd + "z"},
      {"overlong E0 80", "\xE0\x80\x80", kFffd + kFffd + kFffd},
      {"encoded surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"truncated four-byte", "\xF0\x9F\x8C", kFffd},
      {"lead F5", "\xF5\x80", kFffd + kFffd},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(repair_utf8(row.in), row.out);
  }
}

// Wrong here means the `url` item of the reserved open path would be decoded differently from
// how the remote application's browser encoded it.
TEST(FirstFormValue, DecodesItemsAsFormData) {
  struct Row {
    std::string query;
    std::optional<std::string> url;
  } rows[] = {
      {"url=a+b%20c", "a b c"},
      {"url=%2b%2B", "++"},
      {"url=%zz%4", "%zz%4"},
      {"url=100%", "100%"},
      {"url", ""},
      {"url=", ""},
      {"=x&url=y", "y"},
      {"urlx=1&xurl=2", std::nullopt},
      {"ur%6C=z", "z"},
      {"url+=no", std::nullopt},
      {"url=a=b", "a=b"},
      {"&&&", std::nullopt},
      {"", std::nullopt},
      {"url=%C3%A9", "\xC3\xA9"},
      {"url=%C3", kFffd},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(first_form_value(row.query, "url"), row.url);
  }
}

}  // namespace
}  // namespace mh::nav
