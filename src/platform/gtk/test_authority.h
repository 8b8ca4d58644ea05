#pragma once
// Test builds only: the certificate authority of MOONHARBOR_TEST_CA_FILE, whose certificates the
// web view accepts on loopback hosts as the HTTP client accepts them, so a launcher reaches a
// local HTTPS gateway that authority signed. WebKitGTK takes extra certificates one at a time,
// each for one host, and checks nothing itself; so the authority verifies a loopback server's
// certificate (its chain to the authority and the host name) and hands WebKit each one it signed.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace mh::gtk {

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// The host and port of an https origin ("https://localhost:8443", "https://[::1]") whose host is
// a loopback name or address; nullopt for any other origin.
std::optional<Endpoint> loopback_https_endpoint(std::string_view origin);

class LoopbackTestAuthority {
 public:
  // Nullptr when the file holds no certificate.
  static std::unique_ptr<LoopbackTestAuthority> load(const std::string& file);
  ~LoopbackTestAuthority();
  LoopbackTestAuthority(const LoopbackTestAuthority&) = delete;
  LoopbackTestAuthority& operator=(const LoopbackTestAuthority&) = delete;

  // When `certificate` is valid for `host`, a loopback host, under the authority, `context`
  // accepts it for that host from now on. Whether it is newly accepted (false for one accepted
  // before, so a load that fails again is not retried forever).
  bool accept(WebKitWebContext* context, GTlsCertificate* certificate, const std::string& host) const;

  // Asks the loopback https server of `origin` for its certificate and accepts it as above, so
  // the page's first request there already passes. Other origins, and servers that do not answer
  // within a few seconds, are left alone.
  void accept_server(WebKitWebContext* context, std::string_view origin) const;

 private:
  explicit LoopbackTestAuthority(GTlsDatabase* database) : database_(database) {}
  GTlsDatabase* database_;
  mutable std::set<std::string> accepted_;  // host and certificate
};

}  // namespace mh::gtk
