#pragma once
// The loopback HTTPS gateway the wine run starts beside the tests (run-with-gateway), and the trust
// in its test CA: added to the machine's root store of the wine prefix, which WinHTTP's certificate
// check reads like any other root. The client itself knows no extra CA.
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support.h"

namespace mh::wintest {

struct Gateway {
  std::string https;     // "https://127.0.0.1:<port>", the test CA's certificate
  std::string http;      // plain HTTP
  std::string stranger;  // HTTPS under a certificate of a CA no store holds
  std::string pubkey;    // the key of the update files' good signatures
};

inline std::optional<Gateway> test_gateway() {
  auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  if (env("MH_TEST_HTTPS_PORT").empty()) return std::nullopt;
  return Gateway{"https://localhost:" + env("MH_TEST_HTTPS_PORT"), "http://localhost:" + env("MH_TEST_HTTP_PORT"),
                 "https://localhost:" + env("MH_TEST_STRANGER_PORT"), env("MH_TEST_PUBKEY")};
}

// Adds the test CA to the machine's trusted roots; true when it is there.
inline bool trust_test_ca() {
  const char* path = std::getenv("MH_TEST_CA");
  if (!path) return false;
  auto der = read_bytes(path);
  if (der.empty()) return false;
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                  CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG, L"ROOT");
  if (!root) return false;
  BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return added != 0;
}

}  // namespace mh::wintest
