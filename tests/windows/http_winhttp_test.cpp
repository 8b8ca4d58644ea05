// The WinHTTP client against the loopback gateway of https_gateway.py: the libcurl client's rules
// (http and https only, redirects only onto https, verified certificates, one time limit, the
// Content-Length rule, the body streamed in chunks) as WinHTTP under wine keeps them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway.h"
#include "lib/seams/http.h"
#include "moonharbor/build_settings.h"

namespace {

using mh::wintest::Gateway;

struct Fetched {
  std::optional<std::string> error;
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string body;
  int chunks = 0;
};

Fetched fetch(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(180),
              std::vector<std::pair<std::string, std::string>> headers = {}) {
  Fetched out;
  mh::platform::HttpRequest request{url, std::move(headers), timeout};
  int heads = 0;
  auto result = mh::platform::system_http_client().get(
      request,
      [&](const mh::platform::HttpHead& head) {
        ++heads;
        out.status = head.status;
        out.content_length = head.content_length;
        return true;
      },
      [&](std::span<const std::uint8_t> chunk) {
        EXPECT_EQ(heads, 1) << "a chunk came before the head";
        ++out.chunks;
        out.body.append(chunk.begin(), chunk.end());
        return true;
      });
  if (!result) out.error = result.error();
  return out;
}

class WinHttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = mh::wintest::test_gateway();
    if (!found) GTEST_SKIP() << "no test gateway (run through run-with-gateway)";
    gateway_ = *found;
    ASSERT_TRUE(mh::wintest::trust_test_ca()) << "the test CA could not be added to the root store";
  }
  Gateway gateway_;
};

// Each row names what a wrong answer would let through: a success row gives status, length and
// body; a failure row the start of the client's text.
TEST_F(WinHttpClient, KeepsTheRulesOfTheUpdateStacksHttpClient) {
  const std::string s = gateway_.https, h = gateway_.http;
  struct Row {
    std::string what, url;
    long status;
    std::optional<std::uint64_t> length;
    std::string body;  // for a failure: the start of the error text
  };
  const std::string ok_https = "hello over " + s, ok_http = "hello over " + h;
  const Row rows[] = {
      {"https with the test CA", s + "/ok", 200, ok_https.size(), ok_https},
      {"plain http as the first address", h + "/ok", 200, ok_http.size(), ok_http},
      {"a body without a length", s + "/chunked", 200, std::nullopt, ""},
      {"no content", s + "/empty", 204, 0, ""},
      {"an invalid length is no length", s + "/bad-length", 200, std::nullopt, "twelve bytes"},
      {"a relative redirect on https", s + "/redirect-relative", 200, ok_https.size(), ok_https},
      {"a redirect from http onto https", h + "/redirect?to=" + s + "/ok", 200, ok_https.size(), ok_https},
      {"a redirect onto http", s + "/redirect?to=" + h + "/ok", 0, {}, "Redirect refused: only https addresses"},
      {"a relative redirect on http", h + "/redirect-relative", 0, {}, "Redirect refused: only https addresses"},
      {"a redirect onto another scheme",
       s + "/redirect?to=file:///c:/windows/win.ini",
       0,
       {},
       "Redirect to a bad address"},
      {"endless redirects", s + "/redirect-loop", 0, {}, "Maximum (10) redirects followed"},
      {"an untrusted certificate", gateway_.stranger + "/ok", 0, {}, "SSL "},
      {"another scheme", "ftp://127.0.0.1/x", 0, {}, "Protocol \"ftp\" not supported"},
      {"no URL", "127.0.0.1/x", 0, {}, "URL rejected: Bad scheme"},
      {"a body shorter than its length", s + "/short", 0, {}, "transfer closed with 90 bytes remaining to read"},
  };
  for (const auto& row : rows) {
    auto got = fetch(row.url);
    if (row.status == 0) {
      ASSERT_TRUE(got.error.has_value()) << row.what;
      EXPECT_TRUE(got.error->starts_with(row.body)) << row.what << ": " << *got.error;
      continue;
    }
    ASSERT_FALSE(got.error.has_value()) << row.what << ": " << *got.error;
    EXPECT_EQ(got.status, row.status) << row.what;
    EXPECT_EQ(got.content_length, row.length) << row.what;
    if (row.url.ends_with("/chunked")) {
      EXPECT_EQ(got.body.size(), 350000u) << row.what;
      EXPECT_EQ(got.body.substr(0, 1), "0");
      EXPECT_EQ(got.body.substr(got.body.size() - 1), "4");
      EXPECT_GT(got.chunks, 1) << "the body was not streamed";
    } else {
      EXPECT_EQ(got.body, row.body) << row.what;
    }
  }
}

// The limit holds over the whole request: a server that stops sending mid-body ends it in time.
TEST_F(WinHttpClient, EndsARequestThatOutlastsItsTimeLimit) {
  auto started = std::chrono::steady_clock::now();
  auto got = fetch(gateway_.https + "/stall", std::chrono::milliseconds(1500));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(got.error.has_value());
  EXPECT_TRUE(got.error->starts_with("Operation timed out after ")) << *got.error;
  EXPECT_TRUE(got.error->ends_with(" milliseconds with 1000 bytes received")) << *got.error;
  EXPECT_LT(took, std::chrono::seconds(10));
}

// The request's own headers and the client's name reach the server.
TEST_F(WinHttpClient, SendsTheRequestHeadersAndItsName) {
  EXPECT_EQ(fetch(gateway_.https + "/echo-header", std::chrono::seconds(30), {{"X-Test", "kept"}}).body,
            "kept|Moonharbor/" + std::string(mh::build::kVersion));
}

// A head handler that declines the body, or a chunk handler that has seen enough, ends the
// request with the head; one that throws ends it with its text.
TEST_F(WinHttpClient, StopsWhereTheHandlersSay) {
  mh::platform::HttpRequest request{gateway_.https + "/chunked", {}};
  int chunks = 0;
  auto declined = mh::platform::system_http_client().get(
      request, [](const auto&) { return false; }, [&](auto) { return ++chunks > 0; });
  ASSERT_TRUE(declined.has_value());
  EXPECT_EQ(declined->status, 200);
  EXPECT_EQ(chunks, 0);
  std::size_t received = 0;
  auto enough = mh::platform::system_http_client().get(
      request, [](const auto&) { return true; },
      [&](std::span<const std::uint8_t> chunk) {
        received += chunk.size();
        return received < 100000;
      });
  ASSERT_TRUE(enough.has_value()) << enough.error();
  EXPECT_EQ(enough->status, 200);
  EXPECT_GE(received, 100000u);
  EXPECT_LT(received, 350000u) << "the transfer went on after the chunk handler stopped it";
  auto thrown = mh::platform::system_http_client().get(
      request, [](const auto&) { return true; }, [](auto) -> bool { throw std::runtime_error("disk full"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), "disk full");
}

}  // namespace
