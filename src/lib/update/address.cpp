#include "lib/update/address.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace mh::update {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence text[at, at + length), if it is one.
std::optional<char32_t> decode(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (length == 1) return byte(0) < 0x80 ? std::optional<char32_t>(byte(0)) : std::nullopt;
  unsigned lead_bits = length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07;
  unsigned lead_mark = length == 2 ? 0xC0 : length == 3 ? 0xE0 : 0xF0;
  if ((byte(0) & ~lead_bits & 0xFF) != lead_mark) return std::nullopt;
  char32_t c = byte(0) & lead_bits;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // An over-long form is no character (C0 A0 is not a space).
  char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (c < smallest) return std::nullopt;
  return c;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

struct UrlHandle {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::expected<std::unique_ptr<CURLU, UrlHandle>, std::string> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlHandle> handle(curl_url());
  if (!handle) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // The parser reads C strings: an embedded NUL would cut the address short unseen.
  if (url.find('\0') != std::string_view::npos)
    return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  return handle;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
    if (length == 0 || length > text.size()) break;
    auto c = decode(text, 0, length);
    if (!c || !is_white_space(*c)) break;
    text.remove_prefix(length);
  }
  for (;;) {
    if (text.empty()) return text;
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = text.size() - start;
    if (sequence_length(static_cast<unsigned char>(text[start])) != length) break;
    auto c = decode(text, start, length);
    if (!c || !is_white_space(*c)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::expected<std::string, std::string> normalize_server_url(std::string_view server_url) {
  auto address = trim_unicode_white_space(server_url);
  while (address.ends_with('/')) address.remove_suffix(1);
  if (address.empty() || !(address.starts_with("http://") || address.starts_with("https://")))
    return std::unexpected(std::string("Invalid Gateway server URL"));
  return std::string(address);
}

bool is_official_update_server(std::string_view normalized_server_url, std::span<const std::string> official_origins) {
  return std::ranges::find(official_origins, normalized_server_url) != official_origins.end();
}

std::expected<std::string, std::string> manifest_address(std::string_view normalized_server_url) {
  std::string address = std::string(normalized_server_url) + std::string(kManifestPath);
  auto parsed = parse_url(address);
  if (!parsed) return std::unexpected("Invalid updater manifest URL: " + parsed.error());
  return address;
}

std::expected<std::string, std::string> url_scheme(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  char* scheme = nullptr;
  if (curl_url_get(parsed->get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return std::string();
  std::string text(scheme);
  curl_free(scheme);
  return text;
}

}  // namespace mh::update
