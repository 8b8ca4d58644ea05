/*
 * Checks the path from a typed-in server address to the address a request goes to.
 * normalize_server_url tidies and filters the input, manifest_address appends the fixed manifest
 * path, url_scheme and parse_absolute_url take an address apart, and resolve_url reads a redirect
 * against its base. Most checks run over tables whose rows pair an input with a result or an exact
 * error text, so a changed wording fails here too.
 */
#include "lib/update/address.h"

#include <gtest/gtest.h>

namespace {

using mh::update::manifest_address;
using mh::update::normalize_server_url;

struct NormalizeCase {
  const char* input;
  // Null also selects the branch below that compares the error text.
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
      // ASSERT, not EXPECT: reading *result without a value would be undefined behaviour. The
      // price is that the first such mismatch ends the test and the remaining rows do not run.
      ASSERT_TRUE(result.has_value()) << c.input;
      EXPECT_EQ(*result, c.expected) << c.input;
    } else {
      ASSERT_FALSE(result.has_value()) << c.input;
      // One text for every refusal; the message does not tell an empty input from a wrong scheme.
      EXPECT_EQ(result.error(), "Invalid Gateway server URL") << c.input;
    }
  }
}

// The manifest lives under the gateway address, path included.
TEST(ManifestAddress, AppendsTheManifestPathBehindThePath) {
  EXPECT_EQ(manifest_address("https://gw.example").value(), "https://gw.example/downloads/api/updater/latest.json");
  // Port and base path both survive: "/base" is followed by "/downloads/...", with a single slash
  // between them.
  EXPECT_EQ(manifest_address("https://gw.example:8443/base").value(),
            "https://gw.example:8443/base/downloads/api/updater/latest.json");
}

struct BadAddressCase {
  const char* server;
  // The parser's own text, without the prefix that manifest_address puts before it.
  const char* cause;
};

// An address the URL parser refuses must be reported with the parser's reason.
TEST(ManifestAddress, RejectsWhatTheUrlParserRefusesWithItsText) {
  // These causes must match the texts that the ParseAbsoluteUrl table expects for the same
  // addresses; change both together.
  const BadAddressCase cases[] = {
      {"https://exa mple.com", "Bad hostname"},
      {"https://gw.example:99999", "Port number was not a decimal number between 0 and 65535"},
      {"https://[::1", "Bad IPv6 address"},
      {"https://a@b@c", "Bad hostname"},
  };
  for (const auto& c : cases) {
    auto result = manifest_address(c.server);
    ASSERT_FALSE(result.has_value()) << c.server;
    // The std::string is needed because two character pointers cannot be joined with "+".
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

namespace {

struct ParseCase {
  const char* url;
  const char* expected;  // "scheme host port target", or the reader's text
};

std::string parsed_or_text(std::string_view url) {
  auto parsed = mh::update::parse_absolute_url(url);
  if (!parsed) return parsed.error();
  return parsed->scheme + " " + parsed->host + " " + (parsed->port ? std::to_string(*parsed->port) : "-") + " " +
         parsed->target;
}

// One reader decides the https rule, checks the manifest's addresses and gives the Windows client
// its host, port and request target: a wrong part sends a request somewhere else than was checked.
TEST(ParseAbsoluteUrl, SplitsWhatItAcceptsAndNamesTheFaultOfTheRest) {
  const ParseCase cases[] = {
      {"https://gw.example", "https gw.example - /"},
      {"HTTPS://GW.example/X", "https GW.example - /X"},
      {"https://gw.example:8443/base/a.exe?x=1#part", "https gw.example 8443 /base/a.exe?x=1"},
      {"https://gw.example?x", "https gw.example - /?x"},
      {"https://gw.example#x", "https gw.example - /"},
      {"https://gw.example:", "https gw.example - /"},
      {"https://gw.example:08443", "https gw.example 8443 /"},
      {"https://user:pw@gw.example/x", "https gw.example - /x"},
      {"http://127.0.0.1:3000/x", "http 127.0.0.1 3000 /x"},
      {"https://[::1]:3000/x", "https [::1] 3000 /x"},
      {"http://[::ffff:1.2.3.4]/", "http [::ffff:1.2.3.4] - /"},
      {"https://[fe80::1%25eth0]/", "https [fe80::1%25eth0] - /"},
      {"https://gw.example/x\\y", "https gw.example - /x\\y"},
      {"https://gw\xC3\xA9.example/\xC3\xA9", "https gw\xC3\xA9.example - /\xC3\xA9"},
      {"foo+bar.1://x/y", "foo+bar.1 x - /y"},
      {"/downloads/a.msi", "Bad scheme"},
      {"relative.exe", "Bad scheme"},
      {" https://gw.example/", "Bad scheme"},
      {"1http://x", "Bad scheme"},
      {"h_t://x/", "Bad scheme"},
      {"https:gw.example", "Unsupported number of slashes following scheme"},
      {"https:/gw.example", "Unsupported number of slashes following scheme"},
      {"mailto:a@b", "Unsupported number of slashes following scheme"},
      {"https://", "No host part in the URL"},
      {"https:///x", "No host part in the URL"},
      {"file:///etc/passwd", "No host part in the URL"},
      {"https://:443/", "No host part in the URL"},
      {"https://exa mple.com", "Bad hostname"},
      {"https://a@b@c", "Bad hostname"},
      {"https://gw.example\\x", "Bad hostname"},
      {"https://gw\"ex.com/", "Bad hostname"},
      {"https://gw.exa%6dple/", "Bad hostname"},
      // Numeric hosts only in the dotted form that every client reads the same way.
      {"https://0x7f.1/", "Bad hostname"},
      {"https://2130706433/", "Bad hostname"},
      {"https://127.0.0.010/", "Bad hostname"},
      {"https://127.1/", "Bad hostname"},
      {"https://gw.example.0x10/", "Bad hostname"},
      {"https://127.0.0.1./", "https 127.0.0.1. - /"},
      {"https://1.example/", "https 1.example - /"},
      {"https://example.1a/", "https example.1a - /"},
      {"https://[::1", "Bad IPv6 address"},
      {"https://[zz]/x", "Bad IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "Bad IPv6 address"},
      {"https://[1::2::3]/", "Bad IPv6 address"},
      {"https://[::1.2.3.256]/", "Bad IPv6 address"},
      {"https://gw.example:99999", "Port number was not a decimal number between 0 and 65535"},
      {"https://gw.example:65536", "Port number was not a decimal number between 0 and 65535"},
      {"https://gw.example:+1", "Port number was not a decimal number between 0 and 65535"},
      {"https://gw.example:80:80/", "Port number was not a decimal number between 0 and 65535"},
      {"https://[::1]x/", "Port number was not a decimal number between 0 and 65535"},
      {"https://gw.example/a b", "Bad path"},
      {"https://gw.example/\tx", "Bad path"},
      {"https://gw.example/x\x7F", "Bad path"},
      {"https://gw.example/x?a b", "Bad query"},
      {"https://gw.example/x#a b", "Bad fragment"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed_or_text(c.url), c.expected) << c.url;
  // Kept out of the table because its rows hold plain character pointers, which would end at the
  // NUL.
  EXPECT_EQ(parsed_or_text(std::string_view("https://gw.example\0.evil/x", 26)), "Malformed input to a URL function");
}

// A redirect's Location is read against the address that answered; the https rule then sees the
// scheme the next request really uses.
TEST(ResolveUrl, ReadsARedirectAgainstTheAddressThatAnswered) {
  const struct {
    const char* base;
    const char* reference;
    const char* expected;
  } cases[] = {
      {"https://gw.example/a/b?q", "https://cdn.example/f", "https://cdn.example/f"},
      {"https://gw.example/a/b?q", "//cdn.example/f", "https://cdn.example/f"},
      {"http://gw.example/a/b?q", "//cdn.example/f", "http://cdn.example/f"},
      {"https://u@gw.example:8443/a/b?q", "/f?x", "https://gw.example:8443/f?x"},
      {"http://gw.example/a/b?q", "c/d", "http://gw.example/a/c/d"},
      {"https://gw.example/a/b?q", "?z", "https://gw.example/a/b?z"},
      {"https://gw.example/a/b?q", "", "https://gw.example/a/b?q"},
      {"https://[::1]:3001/a", "b", "https://[::1]:3001/b"},
      {"https://gw.example/", "http://x y/", "Bad hostname"},
      {"https://gw.example/", "ftp:x", "Unsupported number of slashes following scheme"},
  };
  for (const auto& c : cases) {
    auto resolved = mh::update::resolve_url(c.base, c.reference);
    // The expected column holds either the resolved address or the error text, so an unexpected
    // error shows its cause in the failure message.
    EXPECT_EQ(resolved ? *resolved : resolved.error(), c.expected) << c.base << " + " << c.reference;
  }
}

}  // namespace
