#pragma once
// The gateway address an update run starts from, and the manifest address built on it.
#include <expected>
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

// The scheme of an absolute URL as the URL parser reads it (lower case), or the parser's text.
std::expected<std::string, std::string> url_scheme(std::string_view url);

// Unicode White_Space at both ends removed; bytes that are not UTF-8 are kept.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace mh::update
