/*
 * Finds the parts of addresses and form data by their delimiters. Form values go from
 * first_form_value through form_decode to repair_utf8, so they come out as valid UTF-8, while the
 * address functions work on the raw text. The path and query of a split address are views into the
 * caller's text, which must outlive them.
 */
#include "lib/nav/url_text.h"

#include <cstdint>

#include "lib/text/ascii.h"
#include "lib/text/utf8.h"
#include "lib/text/white_space.h"

namespace mh::nav {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UrlParts split_serialized_url(std::string_view url) {
  UrlParts parts;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) {
    parts.path = url.substr(0, url.find_first_of("?#"));
    return parts;
  }
  parts.scheme = text::ascii_lowercase(url.substr(0, colon));

  std::string_view rest = url.substr(colon + 1);
  // The serializer percent-encodes "#" before the fragment and "?" before the query, so the
  // first of each is the delimiter; a "?" inside the fragment must not start a query.
  rest = rest.substr(0, rest.find('#'));
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    parts.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    const auto slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  parts.path = rest;
  return parts;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (const auto c = text::code_point_at(bytes, i)) {
      out.append(bytes.substr(i, c->length));
      i += c->length;
      continue;
    }
    // One replacement per maximal subpart: the lead byte plus the continuation bytes that could
    // still have begun a well-formed sequence.
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    // The range for the next continuation byte. Some leads narrow it for the second byte only, to
    // shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    std::uint8_t lower = 0x80, upper = 0xBF;
    std::size_t need = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    }
    // The lead is consumed whatever follows, so the loop always advances. Stray continuation bytes
    // and impossible leads keep `need` at 0 and are replaced one by one.
    ++i;
    for (std::size_t k = 0; k < need && i < bytes.size(); ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i]);
      // The byte that does not fit is left for the outer loop: E2 82 41 gives one replacement and
      // then "A".
      if (b < lower || b > upper) break;
      lower = 0x80, upper = 0xBF;
      ++i;
    }
    out.append(kReplacement);
  }
  return out;
}

std::string form_decode(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it stays literal, as
      // in "%4" at the end.
      bytes.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Repair waits until all bytes are joined, because one character may span several escapes, such
  // as "%C3%A9".
  return repair_utf8(bytes);
}

std::optional<std::string> first_form_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    // Names are compared decoded, so "%75rl=x" matches "url".
    if (form_decode(item.substr(0, eq)) != name) continue;
    // An item without "=" counts as present with an empty value, unlike a missing name, which
    // gives nullopt.
    return eq == std::string_view::npos ? std::string{} : form_decode(item.substr(eq + 1));
  }
  return std::nullopt;
}

bool has_web_prefix(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

bool has_control_or_blank(std::string_view text) {
  // Steps by whole code points: the second byte of "À" (C3 80) would look like a C1 control if
  // bytes were tested singly.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = text::code_point_at(text, i);
    if (!c) {
      ++i;  // not text at all; the checks below are about characters
      continue;
    }
    const char32_t cp = c->value;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || text::is_unicode_white_space(cp)) return true;
    i += c->length;
  }
  return false;
}

std::expected<std::string_view, std::string_view> browser_address(std::string_view raw) {
  // Trimming comes first, so blanks around the address are forgiven and only those left inside it
  // are refused.
  const std::string_view trimmed = text::trim_unicode_white_space(raw);
  if (!has_web_prefix(trimmed)) return std::unexpected(kOnlyWebUrls);
  if (has_control_or_blank(trimmed)) return std::unexpected(kNoControlsInUrls);
  return trimmed;
}

std::string origin_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return {};
  std::string origin = split_serialized_url(url).scheme + "://";
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  origin.append(authority);
  return origin;
}

}  // namespace mh::nav
