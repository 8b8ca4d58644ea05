#pragma once
// Admission of the shell's own facility commands (event listening, URL opening) from the page,
// following the manifest's permission set: launcher documents only, and the opener only within
// its URL scope.
#include <expected>
#include <string>
#include <string_view>

namespace mh::commands {

// "event.listen", "event.unlisten" and "opener.open_url" from the launcher origin; anything else
// is refused with "Command <name> not allowed by ACL".
std::expected<void, std::string> admit_facility(std::string_view sender_origin, std::string_view command);

// URLs "opener.open_url" may open: mailto:*, tel:*, http://*, https://* (case-sensitive prefixes).
// Refused with "Not allowed to open URL <url>"; one in scope that holds a control character or a
// blank is refused as the browser hand-off refuses it (nav::has_control_or_blank).
std::expected<void, std::string> check_opener_scope(std::string_view url);

}  // namespace mh::commands
