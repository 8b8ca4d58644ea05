// Encodings the gateway's addresses and pages need.
#pragma once

#include <string>
#include <string_view>

namespace mh::gateway {

std::string base64(std::string_view bytes);
std::string base64url(std::string_view bytes);      // without padding
std::string sha256(std::string_view text);          // the raw 32-byte digest
std::string percent_encode(std::string_view text);  // everything but the unreserved characters
std::string html_escape(std::string_view text);

}  // namespace mh::gateway
