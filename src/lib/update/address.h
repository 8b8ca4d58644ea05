#pragma once
// The gateway address an update run starts from, the manifest address built on it, and the one URL
// reader of the update stack: the address checks, the manifest's download addresses and the
// Windows HTTP client all read a URL the same way.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mh::update {

inline constexpr std::string_view kManifestPath = "/downloads/api/updater/latest.json";

// Unicode white space removed at both ends, then every "/" at the end. Rejects with
// "Invalid Gateway server URL" when that leaves nothing or no lower-case "http://" / "https://"
// prefix.
std::expected<std::string, std::string> normalize_server_url(std::string_view server_url);

// Exactly one of the build's official origins (as the manifest lists them, normalised). A page
// may name any address; only the operators' own servers may tell this copy what to install, so
// another host, port, scheme or a path below an official origin is refused before any request.
bool is_official_update_server(std::string_view normalized_server_url, std::span<const std::string> official_origins);

// The normalised address followed by the manifest path; rejects with
// "Invalid updater manifest URL: " and the URL parser's text when the result is no URL.
std::expected<std::string, std::string> manifest_address(std::string_view normalized_server_url);

// An absolute hierarchical URL, "scheme://[user@]host[:port][/path][?query][#fragment]", in parts.
struct AbsoluteUrl {
  std::string scheme;  // lower case
  std::string host;    // as written; an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;
  std::string target;  // path and query as sent in a request: "/" when the URL has no path
};

// Reads `url`, or says why it is no such URL (the texts are libcurl's for the same faults):
// "Malformed input to a URL function" (a NUL), "Bad scheme", "Unsupported number of slashes
// following scheme", "No host part in the URL", "Bad hostname", "Bad IPv6 address", "Port number
// was not a decimal number between 0 and 65535", "Bad path", "Bad query", "Bad fragment".
// Stricter than libcurl: exactly two slashes after the scheme and a host are required.
std::expected<AbsoluteUrl, std::string> parse_absolute_url(std::string_view url);

// `reference` (a redirect's Location) read against the absolute URL `base`, as a new absolute URL
// text; the reader's text when the result is no absolute URL.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

// The scheme of an absolute URL as the URL reader reads it (lower case), or the reader's text.
std::expected<std::string, std::string> url_scheme(std::string_view url);

}  // namespace mh::update
