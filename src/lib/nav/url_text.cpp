#include "lib/nav/url_text.h"

#include <cstdint>

namespace mh::nav {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the code point starting at `text[i]` if it is a well-formed UTF-8 sequence; sets `len`.
std::optional<char32_t> code_point_at(std::string_view text, std::size_t i, std::size_t& len) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    len = 1;
    return lead;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + need >= text.size()) return std::nullopt;
  for (std::size_t k = 1; k <= need; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return std::nullopt;
  len = need + 1;
  return cp;
}

bool is_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character ending at `end` (exclusive), or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t got = 0;
    const auto cp = code_point_at(text, end - len, got);
    if (cp && got == len) return is_white_space(*cp) ? len : 0;
  }
  return 0;
}

}  // namespace

UrlParts split_serialized_url(std::string_view url) {
  UrlParts parts;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) {
    parts.path = url.substr(0, url.find_first_of("?#"));
    return parts;
  }
  for (char c : url.substr(0, colon))
    parts.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);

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
    std::size_t len = 0;
    if (code_point_at(bytes, i, len)) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    // One replacement per maximal subpart: the lead byte plus the continuation bytes that could
    // still have begun a well-formed sequence.
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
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
    ++i;
    for (std::size_t k = 0; k < need && i < bytes.size(); ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i]);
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
      bytes.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return repair_utf8(bytes);
}

std::optional<std::string> first_form_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (form_decode(item.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string{} : form_decode(item.substr(eq + 1));
  }
  return std::nullopt;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t len = 0;
  while (!text.empty()) {
    const auto cp = code_point_at(text, 0, len);
    if (!cp || !is_white_space(*cp)) break;
    text.remove_prefix(len);
  }
  while (const std::size_t n = white_space_before(text, text.size())) text.remove_suffix(n);
  return text;
}

bool has_web_prefix(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

bool has_control_or_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const auto cp = code_point_at(text, i, len);
    if (!cp) {
      ++i;  // not text at all; the checks below are about characters
      continue;
    }
    if (*cp < 0x20 || *cp == 0x7F || (*cp >= 0x80 && *cp <= 0x9F) || is_white_space(*cp)) return true;
    i += len;
  }
  return false;
}

std::expected<std::string_view, std::string_view> browser_address(std::string_view raw) {
  const std::string_view trimmed = trim_unicode_whitespace(raw);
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
