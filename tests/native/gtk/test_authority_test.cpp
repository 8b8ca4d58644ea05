// The test builds' certificate authority: the web view accepts on loopback hosts exactly the
// certificates it signed for the host they are presented for.
#include "platform/gtk/test_authority.h"

#include <cstdlib>
#include <string>

#include "../support/temp_folder.h"
#include "gtk_test_support.h"

namespace {

using mh::gtk::LoopbackTestAuthority;

// Broken if an origin outside the loopback hosts could be probed, or a loopback one were missed.
TEST(LoopbackHttpsEndpoint, OnlyHttpsOriginsOnLoopbackHosts) {
  struct Case {
    const char* origin;
    const char* host;  // nullptr: not an endpoint
    std::uint16_t port;
  } cases[] = {
      {"https://localhost:8443", "localhost", 8443},
      {"https://127.0.0.1", "127.0.0.1", 443},
      {"https://127.0.0.2:9000", "127.0.0.2", 9000},
      {"https://[::1]:3443", "::1", 3443},
      {"http://localhost:3000", nullptr, 0},
      {"https://gw.example.org", nullptr, 0},
      {"https://localhost.example.org", nullptr, 0},
      {"https://localhost:0", nullptr, 0},
      {"https://localhost:99999", nullptr, 0},
      {"https://localhost:80x", nullptr, 0},
      {"https://[::1", nullptr, 0},
      {"https://user@localhost", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto endpoint = mh::gtk::loopback_https_endpoint(c.origin);
    if (!c.host) {
      EXPECT_FALSE(endpoint) << c.origin;
      continue;
    }
    ASSERT_TRUE(endpoint) << c.origin;
    EXPECT_EQ(endpoint->host, c.host) << c.origin;
    EXPECT_EQ(endpoint->port, c.port) << c.origin;
  }
}

class Authority : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new mh::test::TempFolder;
    const std::string dir = folder_->path().string();
    const std::string commands =
        "cd '" + dir +
        "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=test-ca "
        "-keyout ca.key -out ca.pem && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout leaf.key "
        "-out leaf.csr && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > leaf.ext && "
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile leaf.ext "
        "-out leaf.pem && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout other.key -out other.pem";
    made_ = std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() { delete folder_; }

  void SetUp() override {
    MH_REQUIRE_DISPLAY();
    ASSERT_TRUE(made_) << "openssl could not make the certificates";
    context_ = webkit_web_context_new_ephemeral();
  }
  void TearDown() override {
    if (context_) g_object_unref(context_);
  }

  static GTlsCertificate* certificate(const char* name) {
    return g_tls_certificate_new_from_file((folder_->path() / name).c_str(), nullptr);
  }

  static inline mh::test::TempFolder* folder_ = nullptr;
  static inline bool made_ = false;
  WebKitWebContext* context_ = nullptr;
};

// Broken if the web view trusted the authority's own certificate only (so a gateway certificate
// it signed failed), or accepted a certificate it did not sign, or one for another host.
TEST_F(Authority, AcceptsWhatItSignedForTheHostItNames) {
  auto authority = LoopbackTestAuthority::load((folder_->path() / "ca.pem").string());
  ASSERT_TRUE(authority);
  struct Case {
    const char* certificate;
    const char* host;
    bool accepted;
  } cases[] = {
      {"leaf.pem", "localhost", true},  {"leaf.pem", "127.0.0.1", true},   {"leaf.pem", "localhost", false},
      {"leaf.pem", "127.0.0.2", false}, {"leaf.pem", "gw.example", false}, {"other.pem", "localhost", false},
  };
  for (const auto& c : cases) {
    GTlsCertificate* presented = certificate(c.certificate);
    ASSERT_NE(presented, nullptr) << c.certificate;
    EXPECT_EQ(authority->accept(context_, presented, c.host), c.accepted)
        << c.certificate << " for " << c.host << " (a second time is not new)";
    g_object_unref(presented);
  }
}

TEST_F(Authority, AFileWithoutACertificateIsNoAuthority) {
  // Broken if a broken test setting silently trusted nothing (or everything) instead of none.
  mh::test::write_text(folder_->path() / "empty.pem", "");
  EXPECT_FALSE(LoopbackTestAuthority::load((folder_->path() / "empty.pem").string()));
}

}  // namespace

MH_GTK_TEST_MAIN()
