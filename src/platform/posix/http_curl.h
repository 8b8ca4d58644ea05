#pragma once
// The libcurl client behind platform::HttpClient, constructible with its own trust settings so
// tests run it against a server whose certificate they make themselves.
#include <memory>
#include <string>

#include "lib/seams/http.h"
#include "lib/seams/http_head.h"

namespace mh::platform {

struct CurlSettings {
  // A PEM file of certificate authorities trusted in addition to the system's; empty for none.
  std::string extra_ca_file;
};

std::unique_ptr<HttpClient> make_curl_http_client(CurlSettings settings);

}  // namespace mh::platform
