// The libcurl client against a local HTTPS server whose certificate is made here, at test time.
#include "platform/posix/http_curl.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "../support/temp_folder.h"
#include "lib/update/updater.h"

namespace {

using namespace std::chrono_literals;

std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

// A self-signed certificate for localhost and 127.0.0.1, valid for two days.
void make_certificate(const std::filesystem::path& dir, const std::string& name) {
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
      (dir / (name + ".key")).string() + "' -out '" + (dir / (name + ".pem")).string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
}

class LocalHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new mh::test::TempFolder;
    make_certificate(dir_->path(), "server");
    make_certificate(dir_->path(), "other");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    server_ = std::make_unique<httplib::SSLServer>((dir_->path() / "server.pem").c_str(),
                                                   (dir_->path() / "server.key").c_str());
    ASSERT_TRUE(server_->is_valid());
    routes();
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    stopping_ = true;
    server_->stop();
    thread_.join();
  }

  void routes() {
    server_->Get("/bytewise", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 static const std::string body = body_of(1000);
                                 return sink.write(body.data() + offset, 1);
                               });
    });
    server_->Get("/unsized", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        static const std::string body = body_of(5000);
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        return sink.write(body.data() + offset, 1000);
      });
    });
    server_->Get("/more-than-announced", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Length", "10");
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        static const std::string body = body_of(1000);
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        return sink.write(body.data() + offset, 250);
      });
    });
    server_->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 static const std::string body = body_of(1000);
                                 if (offset == 0) return sink.write(body.data(), 500);
                                 // The rest never comes; give up once the test is over.
                                 for (int i = 0; i < 100 && !stopping_; ++i) std::this_thread::sleep_for(50ms);
                                 return false;
                               });
    });
    server_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nothing here", "text/plain");
    });
    server_->Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_->Get("/accept", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Accept"), "text/plain");
    });
    server_->Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/bytewise");
    });
    server_->Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://127.0.0.1:" + std::to_string(port_) + "/bytewise");
    });
  }

  std::string url(const char* path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  std::unique_ptr<mh::platform::HttpClient> trusting(const char* name = "server") const {
    return mh::platform::make_curl_http_client({(dir_->path() / (std::string(name) + ".pem")).string()});
  }

  struct Fetched {
    std::expected<mh::platform::HttpHead, std::string> result;
    std::optional<mh::platform::HttpHead> head;
    std::string body;
    int chunks = 0;
  };

  Fetched fetch(mh::platform::HttpClient& client, const char* path, std::chrono::milliseconds timeout = 10s,
                bool want_body = true) {
    Fetched f{std::unexpected(std::string("not run")), {}, {}, 0};
    f.result = client.get(
        {url(path), {{"Accept", "application/octet-stream"}}, timeout},
        [&](const mh::platform::HttpHead& h) {
          f.head = h;
          return want_body;
        },
        [&](std::span<const std::uint8_t> chunk) {
          f.body.append(chunk.begin(), chunk.end());
          ++f.chunks;
          return true;
        });
    return f;
  }

  static mh::test::TempFolder* dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

mh::test::TempFolder* LocalHttps::dir_ = nullptr;

// The progress handler needs the announced size before the first part, then every byte once.
TEST_F(LocalHttps, DeliversABodySentByteByByteWithItsLength) {
  auto client = trusting();
  auto f = fetch(*client, "/bytewise");
  ASSERT_TRUE(f.result.has_value()) << f.result.error();
  ASSERT_TRUE(f.head.has_value());
  EXPECT_EQ(f.head->status, 200);
  EXPECT_EQ(f.head->content_length, 1000u);
  EXPECT_EQ(f.body, body_of(1000));
  EXPECT_GE(f.chunks, 1);
}

// Without a length header the size is unknown (the bar shows 50), and the body still arrives.
TEST_F(LocalHttps, ReportsNoLengthForAnUnsizedBody) {
  auto client = trusting();
  auto f = fetch(*client, "/unsized");
  ASSERT_TRUE(f.result.has_value()) << f.result.error();
  EXPECT_EQ(f.head->content_length, std::nullopt);
  EXPECT_EQ(f.body, body_of(5000));
}

// A length header that understates the body is passed on as announced; every byte still arrives.
TEST_F(LocalHttps, PassesOnTheAnnouncedLengthWhenMoreBytesArrive) {
  auto client = trusting();
  auto f = fetch(*client, "/more-than-announced");
  ASSERT_TRUE(f.result.has_value()) << f.result.error();
  EXPECT_EQ(f.head->content_length, 10u);
  EXPECT_EQ(f.body, body_of(1000));
}

// The time limit covers the body: a server that stops sending midway must not hang the run.
TEST_F(LocalHttps, GivesUpOnAStalledBodyAtTheTimeLimit) {
  auto client = trusting();
  auto started = std::chrono::steady_clock::now();
  auto f = fetch(*client, "/stall", 1s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(f.result.has_value());
  EXPECT_NE(f.result.error().find("timed out"), std::string::npos) << f.result.error();
  EXPECT_EQ(f.body.size(), 500u);
  EXPECT_LT(took, 4s);
}

// An error status comes back as a head; the caller decides, and may skip the body.
TEST_F(LocalHttps, ReturnsAnErrorStatusAndStopsWhenTheBodyIsNotWanted) {
  auto client = trusting();
  auto f = fetch(*client, "/missing", 10s, false);
  ASSERT_TRUE(f.result.has_value()) << f.result.error();
  EXPECT_EQ(f.result->status, 404);
  EXPECT_EQ(f.chunks, 0);
  auto empty = fetch(*client, "/empty");
  ASSERT_TRUE(empty.result.has_value()) << empty.result.error();
  ASSERT_TRUE(empty.head.has_value());  // a head even without a body
  EXPECT_EQ(empty.head->status, 204);
}

// The server must see the Accept header the updater asks with.
TEST_F(LocalHttps, SendsTheRequestHeaders) {
  auto client = trusting();
  std::string body;
  auto result = client->get(
      {url("/accept"), {{"Accept", "application/json"}}, 10s}, [](const mh::platform::HttpHead&) { return true; },
      [&](std::span<const std::uint8_t> c) {
        body.append(c.begin(), c.end());
        return true;
      });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(body, "application/json");
}

// A redirect may move to another https address, never down to plain http.
TEST_F(LocalHttps, FollowsRedirectsOnlyToHttps) {
  auto client = trusting();
  auto secure = fetch(*client, "/to-https");
  ASSERT_TRUE(secure.result.has_value()) << secure.result.error();
  EXPECT_EQ(secure.head->status, 200);
  EXPECT_EQ(secure.head->content_length, 1000u);
  EXPECT_EQ(secure.body, body_of(1000));
  auto plain = fetch(*client, "/to-http");
  ASSERT_FALSE(plain.result.has_value());
  EXPECT_NE(plain.result.error().find("http"), std::string::npos) << plain.result.error();
  EXPECT_TRUE(plain.body.empty());
}

// A certificate nobody vouches for must be refused, with the system's authorities or another's.
TEST_F(LocalHttps, RefusesAnUntrustedCertificate) {
  auto system_trust = mh::platform::make_curl_http_client({});
  auto f = fetch(*system_trust, "/bytewise");
  ASSERT_FALSE(f.result.has_value());
  EXPECT_NE(f.result.error().find("certificate"), std::string::npos) << f.result.error();
  auto other = trusting("other");
  auto g = fetch(*other, "/bytewise");
  ASSERT_FALSE(g.result.has_value());
  EXPECT_TRUE(g.body.empty());
}

// A chunk handler that has seen enough ends the transfer there: no further part arrives, and the
// call ends with the head rather than with a transport error.
TEST_F(LocalHttps, StopsTheTransferWhenTheChunkHandlerSaysSo) {
  auto client = trusting();
  std::size_t parts = 0;
  auto result = client->get(
      {url("/bytewise"), {}, 10s}, [](const mh::platform::HttpHead&) { return true; },
      [&](std::span<const std::uint8_t>) {
        ++parts;
        return false;
      });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(parts, 1u);
}

// A handler that throws must end the request with an error, not unwind through libcurl.
TEST_F(LocalHttps, TurnsAHandlerExceptionIntoAnError) {
  auto client = trusting();
  auto result = client->get(
      {url("/bytewise"), {}, 10s}, [](const mh::platform::HttpHead&) { return true; },
      [](std::span<const std::uint8_t>) -> bool { throw std::runtime_error("out of room"); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "out of room");
}

// Only addresses for the web: the manifest cannot send the client to a local file.
TEST_F(LocalHttps, RefusesSchemesOtherThanHttpAndHttps) {
  auto client = trusting();
  auto result = client->get(
      {"file:///etc/hostname", {}, 10s}, [](const mh::platform::HttpHead&) { return true; },
      [](std::span<const std::uint8_t>) { return true; });
  EXPECT_FALSE(result.has_value());
}

// The updater over the real client: a missing file reads as the status with its reason phrase.
TEST_F(LocalHttps, UpdaterReportsAMissingFileWithTheReasonPhrase) {
  auto client = trusting();
  mh::update::UpdaterConfig config;
  config.current_version = "1.1.3";
  ASSERT_TRUE(mh::update::set_endpoints(config, {url("/empty")}).has_value());
  auto updater = mh::update::build_updater(config, *client, mh::platform::PackageType::Unknown);
  ASSERT_TRUE(updater.has_value());
  auto checked = updater->check();
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, std::nullopt);
  int chunks = 0;
  auto file = updater->download({"1.2.0", url("/missing"), "sig"}, [&](auto, auto) { ++chunks; }, [] {});
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(chunks, 0);
}

}  // namespace
