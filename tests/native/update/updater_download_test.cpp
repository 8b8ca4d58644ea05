// The updater's download against signed files: needs the minisign program for its fixtures, so it
// runs on the host only (the rest of the updater's rules are in updater_test, shared with Windows).
#include <gtest/gtest.h>

#include "../support/fakes.h"
#include "lib/update/updater.h"
#include "signing.h"

namespace {

// If this fails, the file is hashed from a buffer that moved, or parts are lost, when the body is
// longer or shorter than its announced length (the room reserved for the announced length is where
// the hash reads while the file arrives).
TEST(UpdaterDownload, VerifiesTheBodyWhateverLengthWasAnnounced) {
  auto& signer = mh::test::TestSigner::shared();
  mh::test::Bytes body(300'000);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const auto signature = signer.sign(body);
  struct Case {
    const char* what;
    std::optional<std::uint64_t> announced;
  } cases[] = {
      {"honest length", body.size()},
      {"no length", std::nullopt},
      {"a third announced", body.size() / 3},
      {"a length of 0", 0},
      {"twice the length announced", body.size() * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mh::test::FakeHttp http;
    auto response = mh::test::body_response(body, 200, false, 16384);
    response.content_length = c.announced;
    http.responses["https://files.example/f"] = response;
    mh::update::UpdaterConfig config;
    config.current_version = "1.1.3";
    config.public_key = signer.public_key();
    ASSERT_TRUE(mh::update::set_endpoints(config, {"https://gw.example/m.json"}).has_value());
    auto updater = mh::update::build_updater(config, http, mh::platform::PackageType::Unknown);
    ASSERT_TRUE(updater.has_value());
    auto file = updater->download(
        {"1.2.0", "https://files.example/f", signature}, [](std::uint64_t, std::optional<std::uint64_t>) {}, [] {});
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(*file, body);
  }
}

}  // namespace
