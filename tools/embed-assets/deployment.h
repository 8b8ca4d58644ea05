#pragma once
// The deployment of the launcher, written from the build's list of official servers: the settings
// script naming the official origins (primary first) and the client version, and a copy of the
// page whose preconnect block names the same origins in the same order. Every error is a message
// for the build log.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mh::embed {

// The origin form of one official server, as the updater's URL reader reads it:
// "scheme://host[:port]" with scheme and host in lower case and the scheme's own port left out.
// Refuses other schemes than http and https, user information, and any path (but "/"), query or
// fragment, since an official server is a whole origin.
std::expected<std::string, std::string> official_origin(std::string_view server);

// The origins of `servers` in order; refuses a server whose origin is listed already.
std::expected<std::vector<std::string>, std::string> official_origins(const std::vector<std::string>& servers);

// The settings script the page reads: its official origins and the client version it announces.
std::string server_config_script(const std::vector<std::string>& origins, std::string_view version);

// `index_html` with the lines between its QM_PRECONNECT_START and QM_PRECONNECT_END lines replaced
// by a dns-prefetch and a preconnect link for each origin, indented and ended as the start line is.
std::expected<std::string, std::string> with_preconnect_block(std::string_view index_html,
                                                              const std::vector<std::string>& origins);

// `index_html` with its one `<script type="module" src="ENTRY"></script>` replaced by an inline
// module script holding `module_text` (the page's modules bundled into one). An inline module runs
// when an external one would (after parsing), but without waiting for the first style and layout
// pass to fetch the graph. Refuses a text that would end or change the script element early.
std::expected<std::string, std::string> with_inline_entry_module(std::string_view index_html, std::string_view entry,
                                                                 std::string_view module_text);

}  // namespace mh::embed
