#include "deployment.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/text/ascii.h"
#include "lib/text/white_space.h"
#include "lib/update/address.h"

namespace mh::embed {
namespace {

constexpr std::string_view kComment = "// Auto-managed configuration for multi-platform client";
constexpr std::string_view kBrand = "Moonharbor";

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// Letters, digits, ".", "-" and "_" in a name, or an IPv6 address in brackets (which the URL
// reader has checked); this also keeps the origin free of anything HTML would need escaped.
bool is_plain_host(std::string_view host) {
  // The bracket alone decides, so this may only be called on a host that the URL reader has
  // already accepted.
  if (host.starts_with('[')) return true;
  return std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
  });
}

// Dumping a JSON string adds the quotes and escapes quotes, backslashes and control characters, so
// the result can stand as a string literal in the script. Text that is not valid UTF-8 makes
// dump() throw.
std::string json_text(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

std::expected<std::string, std::string> official_origin(std::string_view server) {
  const std::string_view address = text::trim_unicode_white_space(server);
  if (!text::starts_with_ignoring_ascii_case(address, "http://") &&
      !text::starts_with_ignoring_ascii_case(address, "https://"))
    return std::unexpected(in_quotes(server) + ": an official server needs http:// or https://");

  // The prefix check above guarantees that the first "//" is the one after the scheme.
  std::string_view rest = address.substr(address.find("//") + 2);
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  if (rest.substr(0, authority_end).find('@') != std::string_view::npos)
    return std::unexpected(in_quotes(server) + ": user information is not allowed");
  if (const auto after = rest.substr(authority_end); !after.empty() && after != "/")
    return std::unexpected(in_quotes(server) + ": an origin has no path, query or fragment");

  auto url = update::parse_absolute_url(address);
  if (!url) {
    // The reader's message is kept for a bad port, where it says more; other failures are all
    // reported as a bad host name.
    const bool port = url.error().starts_with("Port number");
    return std::unexpected(in_quotes(server) + ": " + (port ? url.error() : std::string("not a host name")));
  }
  const std::string host = text::ascii_lowercase(url->host);
  if (!is_plain_host(host)) return std::unexpected(in_quotes(server) + ": not a host name");
  const std::uint16_t default_port = url->scheme == "https" ? 443 : 80;
  std::string origin = url->scheme + "://" + host;
  if (url->port && *url->port != default_port) origin += ":" + std::to_string(*url->port);
  return origin;
}

std::expected<std::vector<std::string>, std::string> official_origins(const std::vector<std::string>& servers) {
  std::vector<std::string> origins;
  for (const auto& server : servers) {
    auto origin = official_origin(server);
    if (!origin) return std::unexpected(origin.error());
    if (std::ranges::find(origins, *origin) != origins.end())
      return std::unexpected(in_quotes(server) + ": " + *origin + " is listed twice");
    origins.push_back(std::move(*origin));
  }
  return origins;
}

// Needs at least one origin, because front() on an empty list is undefined. With a single origin
// the fallback list is written as [].
std::string server_config_script(const std::vector<std::string>& origins, std::string_view version) {
  std::string fallbacks;
  for (std::size_t i = 1; i < origins.size(); ++i) fallbacks += (i > 1 ? ", " : "") + json_text(origins[i]);
  return std::string(kComment) + "\n" + "window.__QM_DEFAULT_SERVER_URL__ = " + json_text(origins.front()) + ";\n" +
         "window.__QM_FALLBACK_SERVER_URLS__ = [" + fallbacks + "];\n" +
         "window.__QM_BRAND_NAME__ = " + json_text(kBrand) + ";\n" +
         "window.__QM_CLIENT_VERSION__ = " + json_text(version) + ";\n";
}

std::expected<std::string, std::string> with_preconnect_block(std::string_view index_html,
                                                              const std::vector<std::string>& origins) {
  std::vector<std::string_view> lines;  // each with its line end
  for (std::size_t at = 0; at < index_html.size();) {
    // A last line without a line break still counts: in "ab\ncd" the lines end at 3 and 5. The
    // loop runs only on non-empty text, so size() - 1 cannot wrap.
    const std::size_t end = std::min(index_html.find('\n', at), index_html.size() - 1) + 1;
    lines.push_back(index_html.substr(at, end - at));
    at = end;
  }
  std::vector<std::size_t> starts, ends;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("QM_PRECONNECT_START") != std::string_view::npos) starts.push_back(i);
    if (lines[i].find("QM_PRECONNECT_END") != std::string_view::npos) ends.push_back(i);
  }
  // The end marker has to be on a later line than the start marker; both on one line are refused.
  if (starts.size() != 1 || ends.size() != 1 || ends[0] <= starts[0])
    return std::unexpected(std::string("index.html needs exactly one QM_PRECONNECT_START ... QM_PRECONNECT_END block"));

  const std::string_view start_line = lines[starts[0]];
  // The start line holds the marker, so a character that is no blank is always found.
  const std::string indent(start_line.substr(0, start_line.find_first_not_of(" \t")));
  const std::string newline = start_line.ends_with("\r\n") ? "\r\n" : "\n";
  std::string out;
  // Both marker lines are copied, so the output can be fed in again and its block replaced.
  for (std::size_t i = 0; i <= starts[0]; ++i) out += lines[i];
  for (const auto& origin : origins) {
    out += indent + "<link rel=\"dns-prefetch\" href=\"" + origin + "\">" + newline;
    out += indent + "<link rel=\"preconnect\" href=\"" + origin + "\" crossorigin>" + newline;
  }
  for (std::size_t i = ends[0]; i < lines.size(); ++i) out += lines[i];
  return out;
}

std::expected<std::string, std::string> with_inline_entry_module(std::string_view index_html, std::string_view entry,
                                                                 std::string_view module_text) {
  const std::string tag = "<script type=\"module\" src=\"" + std::string(entry) + "\"></script>";
  const std::size_t at = index_html.find(tag);
  if (at == std::string_view::npos || index_html.find(tag, at + 1) != std::string_view::npos)
    return std::unexpected("index.html needs exactly one " + tag);
  // Inside a script element the HTML parser ends the script at "</script" and treats "<!--" and
  // "<script" as escapes; none of them may appear in the text, whatever their case.
  const std::string lowered = text::ascii_lowercase(module_text);
  for (std::string_view marker : {"</script", "<!--", "<script"})
    if (lowered.find(marker) != std::string::npos)
      return std::unexpected("the bundled module holds \"" + std::string(marker) + "\" and cannot be inlined");
  std::string out(index_html.substr(0, at));
  out += "<script type=\"module\">";
  out += module_text;
  if (!module_text.ends_with('\n')) out += '\n';
  out += "</script>";
  out += index_html.substr(at + tag.size());
  return out;
}

}  // namespace mh::embed
