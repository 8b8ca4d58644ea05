/*
 * Lets the web view take loopback https certificates that a given authority signed. A certificate
 * arrives in one of two ways: accept_server() fetches it from a server by a handshake of its own,
 * or a caller hands one to accept(). Both ways end in accept(), which verifies the chain and host
 * name, then records the host and certificate in a set shared by all calls on the object. Only a
 * pair new to that set is passed to WebKit.
 */
#include "platform/gtk/test_authority.h"

#include <charconv>

namespace mh::gtk {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::uint16_t kHttpsPort = 443;
// Generous: a loaded test machine can take seconds over a loopback handshake, and a certificate
// missed here fails the launcher's first probe.
constexpr guint kProbeSeconds = 5;

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  GInetAddress* address = g_inet_address_new_from_string(std::string(host).c_str());
  if (!address) return false;
  const bool loopback = g_inet_address_get_is_loopback(address);
  g_object_unref(address);
  return loopback;
}

}  // namespace

std::optional<Endpoint> loopback_https_endpoint(std::string_view origin) {
  if (!origin.starts_with(kHttps)) return std::nullopt;
  std::string_view rest = origin.substr(kHttps.size());
  std::string_view host = rest, port;
  // An IPv6 host contains colons itself, so the brackets are handled before the search for a port:
  // "[::1]:8443" gives host "::1" and port "8443".
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    port = rest.empty() ? rest : rest.substr(1);
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  Endpoint endpoint{std::string(host), kHttpsPort};
  if (!port.empty()) {
    // The whole text must be a number that fits 16 bits: "8443/" stops early and 70000 overflows,
    // so both are refused. An empty port, as in "localhost:", keeps 443.
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), endpoint.port);
    if (error != std::errc{} || end != port.data() + port.size() || endpoint.port == 0) return std::nullopt;
  }
  if (endpoint.host.empty() || endpoint.host.find_first_of("/?#@") != std::string::npos ||
      !is_loopback_host(endpoint.host))
    return std::nullopt;
  return endpoint;
}

std::unique_ptr<LoopbackTestAuthority> LoopbackTestAuthority::load(const std::string& file) {
  GError* error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(file.c_str(), &error);
  if (!database) {
    g_clear_error(&error);
    return nullptr;
  }
  return std::unique_ptr<LoopbackTestAuthority>(new LoopbackTestAuthority(database));
}

LoopbackTestAuthority::~LoopbackTestAuthority() { g_object_unref(database_); }

bool LoopbackTestAuthority::accept(WebKitWebContext* context, GTlsCertificate* certificate,
                                   const std::string& host) const {
  if (!certificate || !is_loopback_host(host)) return false;
  // Port 0 will do here, since the identity only supplies the host name to compare with the
  // certificate.
  GSocketConnectable* identity = g_network_address_new(host.c_str(), 0);
  GError* error = nullptr;
  const GTlsCertificateFlags problems =
      g_tls_database_verify_chain(database_, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  const bool valid = !error && problems == 0;
  g_clear_error(&error);
  if (!valid) return false;
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  std::string key = host + '\n';
  if (der) {
    key.append(reinterpret_cast<const char*>(der->data), der->len);
    g_byte_array_unref(der);
  }
  if (!accepted_.insert(std::move(key)).second) return false;
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  return true;
}

void LoopbackTestAuthority::accept_server(WebKitWebContext* context, std::string_view origin) const {
  const auto endpoint = loopback_https_endpoint(origin);
  if (!endpoint) return;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kProbeSeconds);
  GError* error = nullptr;
  // This blocks the calling thread. Each later step runs only if the one before succeeded, so
  // `error` is still null whenever it is passed on.
  GSocketConnection* connection =
      g_socket_client_connect_to_host(client, endpoint->host.c_str(), endpoint->port, nullptr, &error);
  GIOStream* tls = nullptr;
  if (connection) {
    GSocketConnectable* identity = g_network_address_new(endpoint->host.c_str(), endpoint->port);
    tls = g_tls_client_connection_new(G_IO_STREAM(connection), identity, &error);
    g_object_unref(identity);
  }
  if (tls) {
    // The handshake only fetches the certificate; accept() is where it is judged.
    g_signal_connect(
        tls, "accept-certificate",
        G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) -> gboolean { return TRUE; }), nullptr);
    if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, &error))
      (void)accept(context, g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls)), endpoint->host);
    (void)g_io_stream_close(tls, nullptr, nullptr);
    g_object_unref(tls);
  }
  g_clear_error(&error);
  // The TLS stream holds its own reference to the connection, so this one is released separately.
  if (connection) g_object_unref(connection);
  g_object_unref(client);
}

}  // namespace mh::gtk
