#pragma once
// Text helpers over addresses as the web view serializes them. The web view has already parsed
// and normalised the address, so splitting it only needs to find the delimiters again; nothing
// here parses a URL from scratch.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mh::nav {

struct UrlParts {
  std::string scheme;      // ASCII lower case
  std::string_view path;   // as written: leading slash, percent-encoding kept; opaque paths too
  std::string_view query;  // text after "?", empty when there is none; fragment excluded
};

// Splits a serialized absolute address. An address without ":" has an empty scheme.
UrlParts split_serialized_url(std::string_view url);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, one per maximal invalid
// subpart, the way browsers decode form data.
std::string repair_utf8(std::string_view bytes);

// Decodes one name or value of form data: "+" is a blank, "%XX" a byte, anything else literal;
// the bytes are then read as UTF-8 with invalid sequences repaired.
std::string form_decode(std::string_view raw);

// The decoded value of the first item whose decoded name equals `name`, if any.
std::optional<std::string> first_form_value(std::string_view query, std::string_view name);

// Case-sensitive "http://" or "https://" prefix: the only addresses handed to the system browser.
bool has_web_prefix(std::string_view text);

// An address whose text is not one token: a C0 control (NUL, CR, LF and the rest), DEL, a C1
// control, or a Unicode white-space character anywhere in it. The system opener would cut such
// a text at the NUL or read the rest as another argument, so what opens is not what was checked.
bool has_control_or_blank(std::string_view text);

inline constexpr std::string_view kOnlyWebUrls = "Only http:// and https:// URLs are permitted";
inline constexpr std::string_view kNoControlsInUrls = "URLs with control characters or blanks are not permitted";

// The one rule for what may be handed to the system browser: the text trimmed of Unicode white
// space, with a web prefix and no control character or blank left inside. The error is the text
// the page sees when it asked for the opening.
std::expected<std::string_view, std::string_view> browser_address(std::string_view raw);

// "scheme://host[:port]" of a hierarchical address as the web view serializes it (scheme in lower
// case). Empty for addresses without an authority (about:, data:, blob:, mailto:) and for those
// that carry a user name: neither is an origin the shell trusts.
std::string origin_of(std::string_view url);

}  // namespace mh::nav
