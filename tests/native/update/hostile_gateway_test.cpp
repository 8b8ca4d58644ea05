// Hostile gateways against the whole portable update run: the real libcurl client, real files in
// a temporary folder, and TLS servers of the test's own with certificates made by the openssl
// command. Every attack must end with the running copy untouched and the run's documented text.
// Each case prints its time to failure and peak memory; neither is asserted.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "../support/executables.h"
#include "../support/fakes.h"
#include "../support/real_files.h"
#include "lib/manifest/app_manifest.h"
#include "lib/seams/files.h"
#include "lib/update/minisign.h"
#include "lib/update/perform.h"
#include "lib/update/side_file.h"
#include "platform/posix/http_curl.h"
#include "signing.h"

namespace {

using mh::test::Bytes;
using namespace std::chrono_literals;

// What a run is given in place of the production limit of 180 s, so the time-limit cases end soon.
constexpr auto kTestLimit = 4s;
// How long a held answer waits at most; the server's own stop ends it sooner.
constexpr auto kHold = 20s;

void run_command(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A test authority with a valid and an expired loopback certificate, and a loopback certificate
// from an authority the client does not know.
class Certificates {
 public:
  Certificates() {
    make_authority("ca", "Moonharbor test authority");
    make_authority("rogue", "Unknown authority");
    make_leaf("valid", "ca", "2");
    make_leaf("expired", "ca", "-1");
    make_leaf("untrusted", "rogue", "2");
  }
  std::string pem(const char* name) const { return (folder_.path() / (std::string(name) + ".pem")).string(); }
  std::string key(const char* name) const { return (folder_.path() / (std::string(name) + ".key")).string(); }

 private:
  std::string at(const std::string& name) const { return "'" + (folder_.path() / name).string() + "'"; }
  void make_authority(const std::string& name, const std::string& subject) {
    run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout " +
                at(name + ".key") + " -out " + at(name + ".pem") + " -subj '/CN=" + subject + "'");
  }
  void make_leaf(const std::string& name, const std::string& authority, const std::string& days) {
    std::ofstream(folder_.path() / "leaf.ext")
        << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    run_command("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + at(name + ".key") +
                " -out " + at(name + ".csr") + " -subj /CN=localhost");
    run_command("openssl x509 -req -in " + at(name + ".csr") + " -CA " + at(authority + ".pem") + " -CAkey " +
                at(authority + ".key") + " -CAcreateserial -days " + days + " -extfile " + at("leaf.ext") + " -out " +
                at(name + ".pem"));
  }
  mh::test::TempFolder folder_;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One loopback server on a free port, answering each path as the test set it up and recording
// the paths asked for.
class Server {
 public:
  Server(std::unique_ptr<httplib::Server> server, std::string scheme, const std::atomic<bool>& stopping)
      : server_(std::move(server)), scheme_(std::move(scheme)), stopping_(stopping) {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
        if (auto it = routes_.find(req.path); it != routes_.end()) handler = it->second;
      }
      if (handler)
        handler(req, res);
      else
        res.status = 404;
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~Server() {
    server_->stop();
    thread_.join();
  }

  void route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }
  std::string url(const std::string& path) const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path; }
  std::string origin() const { return url(""); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  // Waits until the test ends (or kHold passes), as a peer that never answers.
  void hold() const {
    const auto until = std::chrono::steady_clock::now() + kHold;
    while (!stopping_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  bool stopping() const { return stopping_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  const std::atomic<bool>& stopping_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<std::string> paths_;
};

// The real client with the run's limit replaced by a short one; it records the limit asked for.
class ShortLimitHttp : public mh::platform::HttpClient {
 public:
  explicit ShortLimitHttp(mh::platform::HttpClient& real) : real_(real) {}
  std::expected<mh::platform::HttpHead, std::string> get(const mh::platform::HttpRequest& request,
                                                         const mh::platform::HttpHeadHandler& on_head,
                                                         const mh::platform::HttpChunkHandler& on_chunk) override {
    asked.push_back(request.timeout);
    auto shortened = request;
    shortened.timeout = kTestLimit;
    return real_.get(shortened, on_head, on_chunk);
  }
  std::vector<std::chrono::milliseconds> asked;

 private:
  mh::platform::HttpClient& real_;
};

Bytes executable(std::size_t size, std::uint8_t fill) {
  auto header = mh::test::native_executable(120);
  Bytes file(size);
  for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<std::uint8_t>(fill + i * 31);
  std::copy(header.begin(), header.end(), file.begin());
  return file;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Starts the peak (VmHWM) afresh from the current resident size.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Measured {
  std::expected<nlohmann::json, std::string> result;
  std::chrono::milliseconds elapsed;
  long baseline_kib;
  long peak_kib;
};

constexpr const char* kManifestPath = "/downloads/api/updater/latest.json";
constexpr const char* kFilePath = "/downloads/files/moonharbor";
constexpr const char* kPortableFailed = "Tải hoặc xác thực chữ ký bản Portable thất bại: ";
constexpr const char* kCheckFailed = "Không thể tải thông tin bản cập nhật: ";

class HostileGateway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);  // peers that hang up mid-answer
    certificates_ = new Certificates;
    curl_ = mh::platform::make_curl_http_client({certificates_->pem("ca")}).release();
  }
  static void TearDownTestSuite() {
    delete curl_;
    delete certificates_;
  }

  void SetUp() override {
    manifest_.identity.version = "1.1.3";
    manifest_.update.public_key = signer_.public_key();
    mh::test::write_bytes(exe_, old_exe_);
    ::chmod(exe_.c_str(), 0750);
  }
  void TearDown() override {
    stopping_ = true;
    servers_.clear();
  }

  Server& tls_server(const char* certificate) {
    auto server = std::make_unique<httplib::SSLServer>(certificates_->pem(certificate).c_str(),
                                                       certificates_->key(certificate).c_str());
    if (!server->is_valid()) throw std::runtime_error("certificate not usable");
    return official(*servers_.emplace_back(std::make_unique<Server>(std::move(server), "https", stopping_)));
  }
  Server& plain_server() {
    return official(
        *servers_.emplace_back(std::make_unique<Server>(std::make_unique<httplib::Server>(), "http", stopping_)));
  }
  // These gateways are the build's own servers turned hostile: the copy takes them as official.
  Server& official(Server& server) {
    manifest_.official_origins.push_back(server.origin());
    return server;
  }

  static Handler serve(const std::string& body, const char* type = "application/octet-stream") {
    return [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(body, type); };
  }
  static nlohmann::json manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return {{"version", version}, {"platforms", {{"linux-x86_64-portable", {{"url", url}, {"signature", signature}}}}}};
  }
  void serve_manifest(Server& server, const nlohmann::json& document) {
    server.route(kManifestPath, serve(document.dump(), "application/json"));
  }
  // The usual gateway: the release, signed for its version, offered from `files`.
  void offer_release(Server& gateway, Server& files) {
    serve_manifest(gateway, manifest("1.2.0", files.url(kFilePath), release_signature_));
    files.route(kFilePath, serve(text_of(release_)));
  }

  Measured run(const std::string& server, const char* label) {
    // The swap without links, as a file system without them has it; portable_swap_files_test takes
    // both ways over real files.
    mh::test::FilesWithExecutable files(exe_, false);
    const mh::update::UpdateSeams seams{shell_, opener_, files, processes_, http_, marker_};
    mh::update::UpdateRunOptions options;
    options.run_later = [this](std::chrono::milliseconds, std::function<void()>) { ++later_; };
    options.end_process = [](int) {};
    reset_peak_memory();
    const long baseline = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    auto result = mh::update::perform_desktop_update(seams, manifest_, server, options);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const long peak = status_kib("VmHWM:");
    std::cout << "[hostile] " << label << ": " << elapsed.count() << " ms to its end, peak RSS " << peak / 1024.0
              << " MiB (" << (peak - baseline) / 1024.0
              << " MiB above the run's start): " << (result ? result->dump() : result.error()) << "\n";
    return {std::move(result), elapsed, baseline, peak};
  }

  void expect_copy_untouched() {
    EXPECT_EQ(mh::test::read_text(exe_), text_of(old_exe_));
    struct stat st{};
    ::stat(exe_.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_FALSE(std::filesystem::exists(mh::update::side_file_path(exe_)));
    EXPECT_TRUE(processes_.started.empty());
    EXPECT_EQ(later_, 0);
    for (const auto& event : shell_.events) EXPECT_NE(event.payload.at("state"), "restarting");
    // The run asked for the production limit on every request; only this test shortened it.
    for (auto limit : http_.asked) EXPECT_EQ(limit, std::chrono::milliseconds(180'000));
  }

  void expect_rejected(const Measured& run, const std::string& text) {
    ASSERT_FALSE(run.result.has_value()) << run.result->dump();
    EXPECT_EQ(run.result.error(), text);
    expect_copy_untouched();
  }
  // For causes worded by the HTTP client: the run's prefix, then a cause naming `what`.
  void expect_rejected_by_transport(const Measured& run, const std::string& prefix, const std::string& what) {
    ASSERT_FALSE(run.result.has_value()) << run.result->dump();
    EXPECT_TRUE(run.result.error().starts_with(prefix)) << run.result.error();
    EXPECT_NE(run.result.error().find(what), std::string::npos) << run.result.error();
    expect_copy_untouched();
  }

  static inline Certificates* certificates_ = nullptr;
  static inline mh::platform::HttpClient* curl_ = nullptr;

  mh::test::TestSigner& signer_ = mh::test::TestSigner::shared();
  mh::test::TempFolder folder_;
  std::filesystem::path exe_ = folder_.path() / "moonharbor";
  Bytes old_exe_ = executable(1'100'000, 0x11);
  Bytes release_ = executable(1'500'000, 0x77);
  std::string release_signature_ = signer_.sign(release_, "timestamp:1\tversion:1.2.0");

  std::atomic<bool> stopping_{false};
  std::vector<std::unique_ptr<Server>> servers_;
  ShortLimitHttp http_{*curl_};
  mh::test::FakeShell shell_;
  mh::test::FakeOpener opener_;
  mh::test::FakeProcesses processes_;
  mh::test::FakeMarker marker_;
  mh::manifest::AppManifest manifest_;
  int later_ = 0;
};

// Without this the refusals below could come from a broken set-up rather than from the attacks.
TEST_F(HostileGateway, AnHonestGatewayOverTheSameServersUpdatesTheCopy) {
  auto& gateway = tls_server("valid");
  offer_release(gateway, gateway);
  auto outcome = run(gateway.origin(), "honest gateway");
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
  EXPECT_EQ(*outcome.result,
            (nlohmann::json{{"installKind", "linux-portable"}, {"updated", true}, {"version", "1.2.0"}}));
  EXPECT_EQ(mh::test::read_text(exe_), text_of(release_));
  EXPECT_EQ(mh::test::read_text(mh::update::side_file_path(exe_)), text_of(old_exe_));
  ASSERT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(processes_.started[0].program, exe_);
}

// A gateway must not talk a copy into an older or the same release: no file is even asked for.
TEST_F(HostileGateway, OlderOrEqualVersionsAreNoUpdate) {
  for (const char* version : {"1.1.2", "1.1.3", "v1.1.3", "1.1.3-rc.1", "0.9.9"}) {
    SCOPED_TRACE(version);
    auto& gateway = tls_server("valid");
    serve_manifest(gateway, manifest(version, gateway.url(kFilePath), release_signature_));
    gateway.route(kFilePath, serve(text_of(release_)));
    auto outcome = run(gateway.origin(), (std::string("announced ") + version).c_str());
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
    EXPECT_EQ(*outcome.result, (nlohmann::json{{"reason", "up_to_date"}, {"updated", false}}));
    EXPECT_EQ(gateway.paths(), std::vector<std::string>{kManifestPath});
    expect_copy_untouched();
  }
}

// A manifest announcing a newer release but carrying another release's file and signature.
TEST_F(HostileGateway, AnotherReleasesEntryUnderANewerVersionIsRefused) {
  auto& gateway = tls_server("valid");
  serve_manifest(gateway, manifest("1.3.0", gateway.url(kFilePath), release_signature_));
  gateway.route(kFilePath, serve(text_of(release_)));
  expect_rejected(run(gateway.origin(), "signed 1.2.0, announced 1.3.0"),
                  std::string(kPortableFailed) +
                      "The update was signed for version 1.2.0 but the update endpoint announced version 1.3.0. The "
                      "endpoint response may have been tampered with to force installing a different release.");
}

// A gateway announcing 1.2.0 that serves an older build the release key once signed: signed
// without a version (as minisign signs by default), or for its own, older version. The copy must
// stay as it is, with the refusal's own text.
TEST_F(HostileGateway, AnOlderBuildUnderTheNewVersionIsRefused) {
  const Bytes older = executable(1'300'000, 0x55);
  const struct {
    const char* what;
    std::string signature;
    std::string cause;
  } cases[] = {
      {"signed without a version", signer_.sign(older, "timestamp:1\tfile:moonharbor"),
       std::string(mh::update::kUnversionedSignature)},
      {"signed for 1.0.0", signer_.sign(older, "timestamp:1\tversion:1.0.0\tfile:moonharbor"),
       mh::update::not_newer_text("1.0.0", "1.1.3")},
      {"signed for the running 1.1.3", signer_.sign(older, "timestamp:1\tversion:1.1.3"),
       mh::update::not_newer_text("1.1.3", "1.1.3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& gateway = tls_server("valid");
    serve_manifest(gateway, manifest("1.2.0", gateway.url(kFilePath), c.signature));
    gateway.route(kFilePath, serve(text_of(older)));
    expect_rejected(run(gateway.origin(), c.what), std::string(kPortableFailed) + c.cause);
  }
}

// A genuine signature, but over some other file than the one served.
TEST_F(HostileGateway, AValidSignatureOverAnotherFileIsRefused) {
  auto& gateway = tls_server("valid");
  serve_manifest(gateway, manifest("1.2.0", gateway.url(kFilePath), release_signature_));
  gateway.route(kFilePath, serve(text_of(executable(1'500'000, 0x99))));
  expect_rejected(run(gateway.origin(), "signature over another file"),
                  std::string(kPortableFailed) + "The signature verification failed");
}

// Certificates the client must not accept, on the manifest's server or on the file's.
TEST_F(HostileGateway, UntrustedAndExpiredCertificatesAreRefused) {
  struct Case {
    const char* certificate;
    bool on_manifest;
    const char* cause;
  };
  for (const auto& c : {Case{"untrusted", true, "unable to get local issuer certificate"},
                        Case{"expired", true, "certificate has expired"},
                        Case{"untrusted", false, "unable to get local issuer certificate"},
                        Case{"expired", false, "certificate has expired"}}) {
    const std::string label =
        std::string(c.certificate) + (c.on_manifest ? " certificate on the manifest" : " certificate on the file");
    SCOPED_TRACE(label);
    auto& good = tls_server("valid");
    auto& bad = tls_server(c.certificate);
    auto& gateway = c.on_manifest ? bad : good;
    auto& files = c.on_manifest ? good : bad;
    offer_release(gateway, files);
    auto outcome = run(gateway.origin(), label.c_str());
    expect_rejected_by_transport(outcome, c.on_manifest ? kCheckFailed : kPortableFailed, c.cause);
    // The refused server never got as far as seeing a request.
    EXPECT_TRUE(bad.paths().empty());
    if (c.on_manifest) {
      EXPECT_TRUE(good.paths().empty());
    }
    shell_.events.clear();
  }
}

// A redirect onto plain http, where the genuine files wait: the client must not follow it.
TEST_F(HostileGateway, RedirectsToPlainHttpAreNotFollowed) {
  for (bool on_manifest : {true, false}) {
    const std::string label = on_manifest ? "manifest redirected to http" : "file redirected to http";
    SCOPED_TRACE(label);
    auto& gateway = tls_server("valid");
    auto& plain = plain_server();
    offer_release(plain, plain);
    serve_manifest(plain, manifest("1.2.0", plain.url(kFilePath), release_signature_));
    if (on_manifest) {
      gateway.route(kManifestPath, [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url(kManifestPath));
      });
    } else {
      serve_manifest(gateway, manifest("1.2.0", gateway.url(kFilePath), release_signature_));
      gateway.route(kFilePath,
                    [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url(kFilePath)); });
    }
    auto outcome = run(gateway.origin(), label.c_str());
    expect_rejected_by_transport(outcome, on_manifest ? kCheckFailed : kPortableFailed, "http");
    EXPECT_TRUE(plain.paths().empty());
  }
}

// The genuine signed file offered from plain http, where a network attacker could serve any older
// signed file: refused like a plain endpoint, and the file is never asked for.
TEST_F(HostileGateway, AFileOnPlainHttpIsRefusedBeforeItIsAskedFor) {
  auto& gateway = tls_server("valid");
  auto& plain = plain_server();
  plain.route(kFilePath, serve(text_of(release_)));
  serve_manifest(gateway, manifest("1.2.0", plain.url(kFilePath), release_signature_));
  expect_rejected(
      run(gateway.origin(), "file offered over http"),
      std::string(kCheckFailed) + "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_TRUE(plain.paths().empty());
  EXPECT_EQ(shell_.states(), std::vector<std::string>{"checking"});
}

// A manifest that never ends is refused once it passes 1 MiB, with or without a length, instead
// of filling memory until the time limit.
TEST_F(HostileGateway, AManifestPastOneMebibyteIsRefused) {
  for (bool announced : {false, true}) {
    const std::string label = announced ? "manifest announcing 64 MiB" : "endless chunked manifest";
    SCOPED_TRACE(label);
    auto& gateway = tls_server("valid");
    std::atomic<std::size_t> written{0};
    const std::string padding(64 * 1024, ' ');
    gateway.route(kManifestPath, [&, announced, padding](const httplib::Request&, httplib::Response& res) {
      auto provide = [&, padding](std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(1ms);
        if (gateway.stopping() || !sink.write(padding.data(), padding.size())) return false;
        written += padding.size();
        return true;
      };
      if (announced)
        res.set_content_provider(64u << 20, "application/json",
                                 [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) mutable {
                                   return provide(offset, sink);
                                 });
      else
        res.set_chunked_content_provider("application/json", provide);
    });
    expect_rejected(run(gateway.origin(), label.c_str()),
                    std::string(kCheckFailed) + "the updater response is larger than 1 MiB");
    std::cout << "[hostile]   the server got " << written / 1024 << " KiB onto the connection\n";
    shell_.events.clear();
  }
}

// Far more bytes than the announced length: the client reads what was announced and no more.
TEST_F(HostileGateway, ABodyFarLongerThanAnnouncedIsCutAtTheAnnouncedLength) {
  constexpr std::size_t kAnnounced = 1'200'000;
  constexpr std::size_t kSent = 256u << 20;
  auto& gateway = tls_server("valid");
  serve_manifest(gateway, manifest("1.2.0", gateway.url(kFilePath), release_signature_));
  std::atomic<std::size_t> written{0};
  gateway.route(kFilePath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        kAnnounced, "application/octet-stream",
        [&, chunk = executable(64 * 1024, 0x55)](std::size_t, std::size_t, httplib::DataSink& sink) {
          // One call writes far past the announced length, until the peer hangs up.
          while (written < kSent && !gateway.stopping()) {
            if (!sink.write(reinterpret_cast<const char*>(chunk.data()), chunk.size())) return false;
            written += chunk.size();
          }
          return false;
        });
  });
  auto outcome = run(gateway.origin(), "256 MiB sent under a length of 1.2 MB");
  expect_rejected(outcome, std::string(kPortableFailed) + "The signature verification failed");
  std::cout << "[hostile]   the server got " << written / 1024 << " KiB onto the connection\n";
  // The progress never counted more than was announced.
  for (const auto& event : shell_.events) {
    if (event.payload.at("state") == "downloading") {
      EXPECT_LE(event.payload.at("downloadedBytes").get<std::uint64_t>(), kAnnounced);
    }
  }
}

// A body that keeps coming (no length, chunked) ends at the time limit, not when the server stops.
TEST_F(HostileGateway, ABodyThatNeverEndsFailsAtTheTimeLimit) {
  auto& gateway = tls_server("valid");
  serve_manifest(gateway, manifest("1.2.0", gateway.url(kFilePath), release_signature_));
  std::atomic<std::size_t> written{0};
  gateway.route(kFilePath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&, chunk = executable(64 * 1024, 0x66)](std::size_t, httplib::DataSink& sink) {
          // About 16 MiB/s, so the limit rather than memory ends it here.
          std::this_thread::sleep_for(4ms);
          if (gateway.stopping() || !sink.write(reinterpret_cast<const char*>(chunk.data()), chunk.size()))
            return false;
          written += chunk.size();
          return true;
        });
  });
  auto outcome = run(gateway.origin(), "endless chunked body at ~16 MiB/s");
  expect_rejected_by_transport(outcome, kPortableFailed, "timed out");
  std::cout << "[hostile]   the server got " << written / (1024 * 1024) << " MiB onto the connection by then\n";
}

// A peer that stops answering, before the head of the manifest or in the middle of the file.
TEST_F(HostileGateway, StalledConnectionsFailAtTheTimeLimit) {
  for (bool on_manifest : {true, false}) {
    const std::string label = on_manifest ? "manifest request never answered" : "file stalled after 64 KiB";
    SCOPED_TRACE(label);
    auto& gateway = tls_server("valid");
    if (on_manifest) {
      gateway.route(kManifestPath, [&](const httplib::Request&, httplib::Response&) { gateway.hold(); });
    } else {
      serve_manifest(gateway, manifest("1.2.0", gateway.url(kFilePath), release_signature_));
      gateway.route(kFilePath, [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(release_.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0)
                                     return sink.write(reinterpret_cast<const char*>(release_.data()), 64 * 1024);
                                   gateway.hold();
                                   return false;
                                 });
      });
    }
    auto outcome = run(gateway.origin(), label.c_str());
    expect_rejected_by_transport(outcome, on_manifest ? kCheckFailed : kPortableFailed, "timed out");
    shell_.events.clear();
  }
}

}  // namespace
