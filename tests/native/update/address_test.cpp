#include "lib/update/address.h"

#include <gtest/gtest.h>

namespace {

using mh::update::manifest_address;
using mh::update::normalize_server_url;

struct NormalizeCase {
  const char* input;
  const char* expected;  // nullptr: rejected
};

// A wrong normalisation asks the wrong manifest address, or lets a non-web address through.
TEST(NormalizeServerUrl, TrimsWhiteSpaceAndEveryTrailingSlashAndKeepsAPath) {
  const NormalizeCase cases[] = {
      {"https://gw.example", "https://gw.example"},
      {"  https://gw.example/  ", "https://gw.example"},
      {"\t\nhttps://gw.example///\r\n", "https://gw.example"},
      {"\xC2\xA0https://gw.example/\xE3\x80\x80", "https://gw.example"},            // U+00A0, U+3000
      {"\xE2\x80\xA8http://127.0.0.1:3000/\xE2\x80\x89", "http://127.0.0.1:3000"},  // U+2028, U+2009
      {"https://gw.example/base/", "https://gw.example/base"},
      {"https://gw.example/a b", "https://gw.example/a b"},
      {"", nullptr},
      {"   ", nullptr},
      {"/", nullptr},
      {"\xC2\xA0//", nullptr},
      {"HTTPS://gw.example", nullptr},
      {"Http://gw.example", nullptr},
      {"ftp://gw.example", nullptr},
      {"gw.example", nullptr},
      {"https:/gw.example", nullptr},
      {"https:", nullptr},
      // Not white space: a zero-width space (U+200B) and an over-long encoding of a space.
      {"\xE2\x80\x8Bhttps://gw.example", nullptr},
      {"\xC0\xA0https://gw.example", nullptr},
  };
  for (const auto& c : cases) {
    auto result = normalize_server_url(c.input);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << c.input;
      EXPECT_EQ(*result, c.expected) << c.input;
    } else {
      ASSERT_FALSE(result.has_value()) << c.input;
      EXPECT_EQ(result.error(), "Invalid Gateway server URL") << c.input;
    }
  }
}

// Invalid bytes at an end must neither be read past nor taken for white space.
TEST(TrimUnicodeWhiteSpace, KeepsBrokenSequencesAtTheEnds) {
  using mh::update::trim_unicode_white_space;
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80"), "\xE3\x80");
  EXPECT_EQ(trim_unicode_white_space(" a\x80 "), "a\x80");
  EXPECT_EQ(trim_unicode_white_space("\x80"), "\x80");
  EXPECT_EQ(trim_unicode_white_space("\xE1\x9A\x80x\xE1\x9A\x80"), "x");  // U+1680
}

// The manifest lives under the gateway address, path included.
TEST(ManifestAddress, AppendsTheManifestPathBehindThePath) {
  EXPECT_EQ(manifest_address("https://gw.example").value(), "https://gw.example/downloads/api/updater/latest.json");
  EXPECT_EQ(manifest_address("https://gw.example:8443/base").value(),
            "https://gw.example:8443/base/downloads/api/updater/latest.json");
}

struct BadAddressCase {
  const char* server;
  const char* cause;
};

// An address the URL parser refuses must be reported with the parser's reason.
TEST(ManifestAddress, RejectsWhatTheUrlParserRefusesWithItsText) {
  const BadAddressCase cases[] = {
      {"https://exa mple.com", "Bad hostname"},
      {"https://gw.example:99999", "Port number was not a decimal number between 0 and 65535"},
      {"https://[::1", "Bad IPv6 address"},
      {"https://a@b@c", "Bad hostname"},
  };
  for (const auto& c : cases) {
    auto result = manifest_address(c.server);
    ASSERT_FALSE(result.has_value()) << c.server;
    EXPECT_EQ(result.error(), std::string("Invalid updater manifest URL: ") + c.cause) << c.server;
  }
}

// The https rule reads the scheme as the parser does; a NUL must not cut the address short.
TEST(UrlScheme, ReadsTheParsedSchemeAndRefusesEmbeddedNul) {
  EXPECT_EQ(mh::update::url_scheme("https://gw.example/x").value(), "https");
  EXPECT_EQ(mh::update::url_scheme("http://gw.example/x").value(), "http");
  EXPECT_FALSE(mh::update::url_scheme(std::string_view("https://gw.example\0.evil/x", 26)).has_value());
}

}  // namespace
