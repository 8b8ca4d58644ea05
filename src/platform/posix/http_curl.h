#pragma once
// The libcurl client behind platform::HttpClient, constructible with its own trust settings so
// tests run it against a server whose certificate they make themselves.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace mh::platform {

struct CurlSettings {
  // A PEM file of certificate authorities trusted in addition to the system's; empty for none.
  std::string extra_ca_file;
};

std::unique_ptr<HttpClient> make_curl_http_client(CurlSettings settings);

// A Content-Length value, optional white space around it: digits only, within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace mh::platform
