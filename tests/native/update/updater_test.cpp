#include "lib/update/updater.h"

#include <gtest/gtest.h>

#include "../support/fakes.h"

namespace {

using mh::update::status_with_reason;

// The download failure names the status the way people read it: code and standard phrase.
TEST(StatusWithReason, AddsTheStandardReasonPhrase) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(403), "403 Forbidden");
  EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
  EXPECT_EQ(status_with_reason(302), "302 Found");
  EXPECT_EQ(status_with_reason(429), "429 Too Many Requests");
  EXPECT_EQ(status_with_reason(599), "599");
}

// Any non-https endpoint must be refused, whatever else the list holds; https lists are kept.
TEST(SetEndpoints, AcceptsOnlyHttpsAddresses) {
  mh::update::UpdaterConfig config;
  config.endpoints = {"https://default.example/latest.json"};
  auto refused = mh::update::set_endpoints(config, {"https://a.example/x", "http://b.example/x"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(config.endpoints, std::vector<std::string>{"https://default.example/latest.json"});
  EXPECT_FALSE(mh::update::set_endpoints(config, {"ftp://a.example/x"}).has_value());
  ASSERT_TRUE(mh::update::set_endpoints(config, {"https://gw.example/m.json"}).has_value());
  EXPECT_EQ(config.endpoints, std::vector<std::string>{"https://gw.example/m.json"});
}

// The configuration starts from the manifest's settings: its key stays when the endpoint changes.
TEST(UpdaterConfig, StartsFromTheManifestsSettings) {
  auto config = mh::update::updater_config({"https://default.example/latest.json", "KEY"}, "1.1.3");
  EXPECT_EQ(config.endpoints, std::vector<std::string>{"https://default.example/latest.json"});
  EXPECT_EQ(config.public_key, "KEY");
  EXPECT_EQ(config.current_version, "1.1.3");
  EXPECT_EQ(config.timeout, std::chrono::seconds(180));
  EXPECT_EQ(config.entry_key, std::nullopt);
}

// Without an endpoint there is nothing to check; the build must say so rather than report "no update".
TEST(BuildUpdater, RefusesAConfigurationWithoutEndpoints) {
  mh::test::FakeHttp http;
  mh::update::UpdaterConfig config;
  config.current_version = "1.1.3";
  auto built = mh::update::build_updater(config, http, mh::platform::PackageType::Unknown);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "no updater endpoint is configured");
}

// With several endpoints, one that fails must not hide a later one that answers.
TEST(UpdaterCheck, TriesTheNextEndpointAfterAFailure) {
  mh::test::FakeHttp http;
  http.responses["https://a.example/m.json"] = mh::test::body_response(mh::test::bytes_of("down"), 502);
  http.responses["https://b.example/m.json"].status = 204;
  mh::update::UpdaterConfig config;
  config.current_version = "1.1.3";
  ASSERT_TRUE(mh::update::set_endpoints(config, {"https://a.example/m.json", "https://b.example/m.json"}).has_value());
  auto updater = mh::update::build_updater(config, http, mh::platform::PackageType::Unknown);
  ASSERT_TRUE(updater.has_value());
  auto checked = updater->check();
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, std::nullopt);
  EXPECT_EQ(http.requests.size(), 2u);
}

// The file is held in memory until it verified: a body past the limit must end the transfer
// there, announced or not, and an announced length past it must not start the body at all. The
// limit itself is 1 GiB; the cases run at a small one.
TEST(UpdaterDownload, StopsAFilePastItsLimit) {
  EXPECT_EQ(mh::update::UpdaterConfig{}.max_download_bytes, 1ull << 30);
  struct Case {
    const char* what;
    std::size_t size;
    bool announced;
    std::size_t most_parts;  // parts the chunk handler may have seen
    const char* error;
  } cases[] = {
      {"longer than the limit, no length", 50'000, false, 10, "the update file is larger than 1 GiB"},
      {"longer than the limit, announced", 50'000, true, 0, "the update file is larger than 1 GiB"},
      {"exactly the limit", 10'000, true, 10, "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mh::test::FakeHttp http;
    http.responses["https://files.example/f"] =
        mh::test::body_response(mh::test::Bytes(c.size, 0x42), 200, c.announced, 1000);
    mh::update::UpdaterConfig config;
    config.current_version = "1.1.3";
    config.max_download_bytes = 10'000;
    ASSERT_TRUE(mh::update::set_endpoints(config, {"https://gw.example/m.json"}).has_value());
    auto updater = mh::update::build_updater(config, http, mh::platform::PackageType::Unknown);
    ASSERT_TRUE(updater.has_value());
    std::size_t parts = 0;
    bool finished = false;
    auto file = updater->download(
        {"1.2.0", "https://files.example/f", "c2ln"}, [&](std::uint64_t, std::optional<std::uint64_t>) { ++parts; },
        [&] { finished = true; });
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), c.error);
    EXPECT_LE(parts, c.most_parts);
    EXPECT_EQ(finished, c.size <= 10'000);
  }
}

}  // namespace
