/*
 * Checks and takes apart URLs for the update run. parse_absolute_url finds the scheme, cuts the
 * authority off the rest, strips the user part, checks host and port, then splits path, query and
 * fragment; its first failure is returned as text. The functions that resolve a redirect, build
 * the manifest address or read a scheme all pass their URL through it, so they accept the same
 * set. normalize_server_url comes first in the chain: the origin comparison and the manifest
 * address expect its result.
 */
#include "lib/update/address.h"

#include <algorithm>
#include <charconv>

#include "lib/text/ascii.h"
#include "lib/text/white_space.h"

namespace mh::update {
namespace {

constexpr std::string_view kMalformed = "Malformed input to a URL function";
constexpr std::string_view kBadHost = "Bad hostname";
constexpr std::string_view kBadPort = "Port number was not a decimal number between 0 and 65535";
constexpr std::string_view kBadIpv6 = "Bad IPv6 address";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Space and control characters are never part of a URL; bytes of 0x80 and above (UTF-8) are.
bool is_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

// A registered name: letters, digits, "-", ".", "_", "~" and non-ASCII bytes (international names).
bool is_host_name(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
           static_cast<unsigned char>(c) >= 0x80;
  });
}

bool is_ipv4(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t end = std::min(text.find('.'), text.size());
    std::string_view part = text.substr(0, end);
    unsigned value = 0;
    auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars may stop early, so the end pointer must reach the end of the part. A leading zero
    // is refused because "010" could be read as octal; "0" itself passes.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') || error != std::errc{} ||
        stop != part.data() + part.size() || value > 255)
      return false;
    ++parts;
    if (end == text.size()) return parts == 4;
    text.remove_prefix(end + 1);
  }
}

// A name whose last label is a number is an IPv4 address, which HTTP clients also read in octal,
// hexadecimal and shortened forms ("0x7f.1" is 127.0.0.1). Only the plain dotted form is taken,
// so the host text here is the address every client connects to.
bool is_unambiguous_host(std::string_view host) {
  std::string_view name = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  std::string_view last = name.substr(name.rfind('.') == std::string_view::npos ? 0 : name.rfind('.') + 1);
  // The last label alone decides: "127.1" ends in a number, has two parts instead of four and is
  // refused, while "1.example" is an ordinary name. A bare "0x" counts as numeric too and is
  // refused.
  bool numeric =
      !last.empty() &&
      (std::all_of(last.begin(), last.end(), is_digit) ||
       ((last.starts_with("0x") || last.starts_with("0X")) && std::all_of(last.begin() + 2, last.end(), is_hex)));
  return !numeric || is_ipv4(name);
}

// The inside of "[...]": eight 16-bit groups (the last two may be an IPv4 address), at most one
// "::" standing for the missing ones, then an optional zone ("%25" and a name).
bool is_ipv6(std::string_view text) {
  if (auto zone = text.find('%'); zone != std::string_view::npos) {
    std::string_view name = text.substr(zone);
    if (!name.starts_with("%25") || name.size() == 3 || !is_host_name(name.substr(3))) return false;
    text = text.substr(0, zone);
  }
  std::size_t gap = text.find("::");
  // Searching from gap + 1 rather than gap + 2 also catches ":::", where two "::" overlap.
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) return false;
  int groups = 0;
  // Adds the groups of one side of the "::" to the shared count. An empty side is valid and adds
  // nothing; `last` is set for the side that ends the address, the one place where a dotted IPv4
  // tail may stand, worth two groups.
  auto count_groups = [&](std::string_view side, bool last) {
    if (side.empty()) return true;
    while (true) {
      std::size_t end = std::min(side.find(':'), side.size());
      std::string_view group = side.substr(0, end);
      if (last && end == side.size() && group.find('.') != std::string_view::npos) {
        if (!is_ipv4(group)) return false;
        groups += 2;
        return true;
      }
      if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), is_hex)) return false;
      ++groups;
      if (end == side.size()) return true;
      side.remove_prefix(end + 1);
    }
  };
  if (gap == std::string_view::npos) return count_groups(text, true) && groups == 8;
  return count_groups(text.substr(0, gap), false) && count_groups(text.substr(gap + 2), true) && groups < 8;
}

std::expected<std::optional<std::uint16_t>, std::string> read_port(std::string_view text) {
  if (text.empty()) return std::nullopt;  // "host:" means the scheme's port
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digit check refuses signs and blanks, the error code refuses numbers too long for the
  // type, and the last test refuses 65536 and up. Leading zeros are accepted, so "0080" is 80.
  if (!std::all_of(text.begin(), text.end(), is_digit) || error != std::errc{} || end != text.data() + text.size() ||
      value > 65535)
    return std::unexpected(std::string(kBadPort));
  return static_cast<std::uint16_t>(value);
}

// Where the scheme's ":" is, or nullopt when the text does not start with a scheme.
std::optional<std::size_t> scheme_end(std::string_view url) {
  if (url.empty() || !is_alpha(url[0])) return std::nullopt;
  std::size_t at = 1;
  while (at < url.size() &&
         (is_alpha(url[at]) || is_digit(url[at]) || url[at] == '+' || url[at] == '-' || url[at] == '.'))
    ++at;
  if (at == url.size() || url[at] != ':') return std::nullopt;
  return at;
}

}  // namespace

std::expected<std::string, std::string> normalize_server_url(std::string_view server_url) {
  auto address = text::trim_unicode_white_space(server_url);
  while (address.ends_with('/')) address.remove_suffix(1);
  if (address.empty() || !(address.starts_with("http://") || address.starts_with("https://")))
    return std::unexpected(std::string("Invalid Gateway server URL"));
  return std::string(address);
}

bool is_official_update_server(std::string_view normalized_server_url, std::span<const std::string> official_origins) {
  // The match is byte for byte, with no folding of case or default ports, so the caller must pass
  // the output of normalize_server_url. An empty list matches nothing.
  return std::ranges::find(official_origins, normalized_server_url) != official_origins.end();
}

std::expected<AbsoluteUrl, std::string> parse_absolute_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::unexpected(std::string(kMalformed));
  auto colon = scheme_end(url);
  if (!colon) return std::unexpected(std::string("Bad scheme"));
  AbsoluteUrl parts;
  parts.scheme = text::ascii_lowercase(url.substr(0, *colon));
  std::string_view rest = url.substr(*colon + 1);
  if (!rest.starts_with("//")) return std::unexpected(std::string("Unsupported number of slashes following scheme"));
  rest.remove_prefix(2);

  std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  // The user part is checked for control characters and then dropped; it appears in no field of
  // the result. A second "@" stays in the remaining text and fails the host or port checks.
  if (auto at = authority.find('@'); at != std::string_view::npos) {
    if (std::any_of(authority.begin(), authority.begin() + static_cast<std::ptrdiff_t>(at), is_control_or_space))
      return std::unexpected(std::string(kMalformed));
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return std::unexpected(std::string("No host part in the URL"));
  std::string_view port_text;
  // Brackets are handled before any search for ":", because an IPv6 address contains colons of its
  // own.
  if (authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos || !is_ipv6(authority.substr(1, close - 1)))
      return std::unexpected(std::string(kBadIpv6));
    parts.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::unexpected(std::string(kBadPort));
    if (!after.empty()) port_text = after.substr(1);
  } else {
    std::size_t port_at = std::min(authority.find(':'), authority.size());
    std::string_view host = authority.substr(0, port_at);
    if (host.empty()) return std::unexpected(std::string("No host part in the URL"));
    if (!is_host_name(host) || !is_unambiguous_host(host)) return std::unexpected(std::string(kBadHost));
    parts.host = std::string(host);
    if (port_at < authority.size()) port_text = authority.substr(port_at + 1);
  }
  // port_text is empty both for "host" and for "host:", and either way the port stays unset.
  auto port = read_port(port_text);
  if (!port) return std::unexpected(port.error());
  parts.port = *port;

  // The fragment is located first and bounds the query, so a "?" after "#" belongs to the
  // fragment: "/a#b?c" has path "/a" and no query.
  std::size_t fragment_at = std::min(rest.find('#'), rest.size());
  std::size_t query_at = std::min(rest.find('?'), fragment_at);
  std::string_view path = rest.substr(0, query_at);
  std::string_view query = rest.substr(query_at, fragment_at - query_at);
  std::string_view fragment = rest.substr(fragment_at);
  if (std::any_of(path.begin(), path.end(), is_control_or_space)) return std::unexpected(std::string("Bad path"));
  if (std::any_of(query.begin(), query.end(), is_control_or_space)) return std::unexpected(std::string("Bad query"));
  if (std::any_of(fragment.begin(), fragment.end(), is_control_or_space))
    return std::unexpected(std::string("Bad fragment"));
  parts.target = (path.empty() ? std::string("/") : std::string(path)) + std::string(query);
  return parts;
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto from = parse_absolute_url(base);
  if (!from) return std::unexpected(from.error());
  std::string resolved;
  // The order of these tests matters: a reference with its own scheme replaces the base entirely,
  // and "//" must be tried before the single "/" further down, which would match it as well.
  if (scheme_end(reference)) {
    resolved = std::string(reference);
  } else if (reference.starts_with("//")) {
    resolved = from->scheme + ":" + std::string(reference);
  } else {
    // The base's scheme and authority as written (user part dropped), then the reference's path.
    std::string origin = from->scheme + "://" + from->host;
    if (from->port) origin += ":" + std::to_string(*from->port);
    std::string_view target = from->target;
    if (reference.empty()) {
      resolved = origin + std::string(target);
    } else if (reference.front() == '/') {
      resolved = origin + std::string(reference);
    } else if (reference.front() == '?') {
      resolved =
          origin + std::string(target.substr(0, std::min(target.find('?'), target.size()))) + std::string(reference);
    } else if (reference.front() == '#') {
      // A fragment alone names the same resource, so the base target is used again and the
      // fragment is not kept.
      resolved = origin + std::string(target);
    } else {
      // The query is cut off before the last "/" is sought, as a query may hold slashes. With
      // target "/a/b?x=/y" and reference "c", the path "/a/b" is cut to "/a/" and the result ends
      // in "/a/c".
      std::string_view path = target.substr(0, std::min(target.find('?'), target.size()));
      resolved = origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(reference);
    }
  }
  // The joined text is parsed again, because the reference may bring a bad host, port or
  // character. The text itself is returned, not the parsed parts.
  auto check = parse_absolute_url(resolved);
  if (!check) return std::unexpected(check.error());
  return resolved;
}

std::expected<std::string, std::string> manifest_address(std::string_view normalized_server_url) {
  std::string address = std::string(normalized_server_url) + std::string(kManifestPath);
  // Parsing serves as a check here; the address goes back as it was joined. The manifest path
  // starts with "/", which is why the server URL must have lost its own trailing ones.
  auto parsed = parse_absolute_url(address);
  if (!parsed) return std::unexpected("Invalid updater manifest URL: " + parsed.error());
  return address;
}

std::expected<std::string, std::string> url_scheme(std::string_view url) {
  auto parsed = parse_absolute_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  return parsed->scheme;
}

}  // namespace mh::update
