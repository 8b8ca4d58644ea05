#pragma once
// Reading the deployment out of the launcher files at build time: the official origins that
// server-config.js assigns, normalised as the page normalises them, and the origins that the
// preconnect block of index.html names. Every error is a message for the build log.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mh::embed {

// A server address reduced to its origin: lower-case scheme, canonical host, non-default port.
// A text without http:// or https:// gets one guessed the page's way (http for texts beginning
// localhost, 127.0.0.1, 192.168. or 10.; https otherwise). The empty text stays empty.
std::expected<std::string, std::string> normalize_server_origin(std::string_view address);

// Primary first, then the fallbacks; duplicates and fallbacks equal to the primary dropped.
std::expected<std::vector<std::string>, std::string> read_official_origins(std::string_view server_config_js);

// The client version the page will announce: the trimmed setting, or the page's built-in one.
std::expected<std::string, std::string> read_client_version(std::string_view server_config_js);

struct PreconnectBlock {
  std::vector<std::string> dns_prefetch;
  std::vector<std::string> preconnect;
};

// The hrefs of the links between the QM_PRECONNECT_START and QM_PRECONNECT_END comments.
std::expected<PreconnectBlock, std::string> read_preconnect_block(std::string_view index_html);

// Both link lists of the block must name the official origins, in order.
std::expected<void, std::string> check_preconnect_block(const PreconnectBlock& block,
                                                        const std::vector<std::string>& official_origins);

}  // namespace mh::embed
