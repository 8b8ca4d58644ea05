#include "deployment.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

namespace mh::embed {
namespace {

// The page's own values for settings that are absent or empty.
constexpr std::string_view kBuiltInPrimary = "http://localhost:3000";
constexpr std::string_view kBuiltInVersion = "1.1.3";

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out.empty() ? "nothing" : out;
}

std::expected<std::string, std::string> canonical_host(const std::string& host) {
  if (host.find(':') != std::string::npos) {
    std::unique_ptr<GInetAddress, decltype(&g_object_unref)> address(g_inet_address_new_from_string(host.c_str()),
                                                                     g_object_unref);
    if (!address) return std::unexpected("not an IPv6 address: " + host);
    std::unique_ptr<gchar, decltype(&g_free)> text(g_inet_address_to_string(address.get()), g_free);
    return "[" + std::string(text.get()) + "]";
  }
  std::string ascii = host;
  if (g_hostname_is_non_ascii(host.c_str())) {
    std::unique_ptr<gchar, decltype(&g_free)> converted(g_hostname_to_ascii(host.c_str()), g_free);
    if (!converted) return std::unexpected("not a host name: " + host);
    ascii = converted.get();
  }
  ascii = lower(ascii);
  bool plain = !ascii.empty() && std::ranges::all_of(ascii, [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_';
  });
  if (!plain) return std::unexpected("not a host name: " + host);
  return ascii;
}

std::expected<std::string, std::string> normalize_entry(std::string_view setting, std::string_view raw) {
  auto origin = normalize_server_origin(raw);
  if (!origin) return std::unexpected(std::string(setting) + ": " + origin.error());
  if (origin->empty()) return std::unexpected(std::string(setting) + ": an entry names no server");
  return origin;
}

// The page splits a fallback text at every run of blanks, commas and semicolons.
std::vector<std::string> split_fallback_text(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (std::string_view(" \t\r\n\f\v,;").find(c) != std::string_view::npos) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

struct Settings {
  std::optional<nlohmann::json> primary, fallback, brand, version;
};

// Every line is blank, a // comment, or one assignment of a JSON value to a known page global.
std::expected<Settings, std::string> read_settings(std::string_view server_config_js) {
  static const std::regex assignment(R"(^window\.(__QM_[A-Z_]+__)\s*=\s*(.+?)\s*;?$)");
  Settings settings;
  std::size_t line_number = 0;
  std::size_t at = 0;
  while (at <= server_config_js.size()) {
    auto end = server_config_js.find('\n', at);
    if (end == std::string_view::npos) end = server_config_js.size();
    std::string line(trim(server_config_js.substr(at, end - at)));
    at = end + 1;
    ++line_number;
    if (line.empty() || line.starts_with("//")) continue;

    const std::string where = "server-config.js line " + std::to_string(line_number);
    std::smatch match;
    if (!std::regex_match(line, match, assignment))
      return std::unexpected(where + ": expected window.__QM_<NAME>__ = <JSON value>;");
    auto value = nlohmann::json::parse(match[2].str(), nullptr, false);
    if (value.is_discarded())
      return std::unexpected(where + ": the value of " + match[1].str() + " is not a JSON value");
    const std::string name = match[1].str();
    std::optional<nlohmann::json>* slot = name == "__QM_DEFAULT_SERVER_URL__"     ? &settings.primary
                                          : name == "__QM_FALLBACK_SERVER_URLS__" ? &settings.fallback
                                          : name == "__QM_BRAND_NAME__"           ? &settings.brand
                                          : name == "__QM_CLIENT_VERSION__"       ? &settings.version
                                                                                  : nullptr;
    if (!slot) return std::unexpected(where + ": unknown setting " + name);
    if (slot->has_value()) return std::unexpected(where + ": " + name + " is assigned twice");
    *slot = std::move(value);
  }
  return settings;
}

}  // namespace

std::expected<std::string, std::string> normalize_server_origin(std::string_view address) {
  std::string text(trim(address));
  if (text.empty()) return std::string{};
  if (!starts_with_ci(text, "http://") && !starts_with_ci(text, "https://")) {
    bool local = starts_with_ci(text, "localhost") || starts_with_ci(text, "127.0.0.1") ||
                 starts_with_ci(text, "192.168.") || starts_with_ci(text, "10.");
    text = (local ? "http://" : "https://") + text;
  }
  GError* error = nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error), g_uri_unref);
  if (!uri) {
    std::string message = error ? error->message : "unreadable";
    g_clear_error(&error);
    return std::unexpected("cannot read the server address '" + std::string(address) + "': " + message);
  }
  if (g_uri_get_userinfo(uri.get()))
    return std::unexpected("the server address '" + std::string(address) + "' carries user information");
  const char* raw_host = g_uri_get_host(uri.get());
  if (!raw_host || !*raw_host)
    return std::unexpected("the server address '" + std::string(address) + "' names no host");
  auto host = canonical_host(raw_host);
  if (!host) return std::unexpected("the server address '" + std::string(address) + "' is " + host.error());

  std::string scheme = lower(g_uri_get_scheme(uri.get()));
  int port = g_uri_get_port(uri.get());
  int default_port = scheme == "https" ? 443 : 80;
  std::string origin = scheme + "://" + *host;
  if (port >= 0 && port != default_port) origin += ":" + std::to_string(port);
  return origin;
}

std::expected<std::string, std::string> read_client_version(std::string_view server_config_js) {
  auto settings = read_settings(server_config_js);
  if (!settings) return std::unexpected(settings.error());
  if (!settings->version) return std::string(kBuiltInVersion);
  if (!settings->version->is_string())
    return std::unexpected(std::string("server-config.js: __QM_CLIENT_VERSION__ must be a text"));
  std::string version(trim(settings->version->get<std::string>()));
  return version.empty() ? std::string(kBuiltInVersion) : version;
}

std::expected<std::vector<std::string>, std::string> read_official_origins(std::string_view server_config_js) {
  auto settings = read_settings(server_config_js);
  if (!settings) return std::unexpected(settings.error());
  const auto& primary = settings->primary;
  const auto& fallback = settings->fallback;
  if (!primary) return std::unexpected(std::string("server-config.js assigns no __QM_DEFAULT_SERVER_URL__"));
  if (!primary->is_string())
    return std::unexpected(std::string("server-config.js: __QM_DEFAULT_SERVER_URL__ must be a text"));
  auto primary_text = primary->get<std::string>();
  auto first = normalize_entry("__QM_DEFAULT_SERVER_URL__", primary_text.empty() ? kBuiltInPrimary : primary_text);
  if (!first) return std::unexpected("server-config.js: " + first.error());

  std::vector<std::string> fallback_texts;
  if (fallback && fallback->is_string()) {
    fallback_texts = split_fallback_text(fallback->get<std::string>());
  } else if (fallback && fallback->is_array()) {
    for (const auto& entry : *fallback) {
      if (!entry.is_string())
        return std::unexpected(std::string("server-config.js: __QM_FALLBACK_SERVER_URLS__ must hold texts only"));
      fallback_texts.push_back(entry.get<std::string>());
    }
  } else if (fallback && !fallback->is_null()) {
    return std::unexpected(
        std::string("server-config.js: __QM_FALLBACK_SERVER_URLS__ must be a text or a list of texts"));
  }

  std::vector<std::string> origins{*first};
  for (const auto& text : fallback_texts) {
    auto origin = normalize_entry("__QM_FALLBACK_SERVER_URLS__", text);
    if (!origin) return std::unexpected("server-config.js: " + origin.error());
    if (std::ranges::find(origins, *origin) == origins.end()) origins.push_back(*origin);
  }
  return origins;
}

std::expected<PreconnectBlock, std::string> read_preconnect_block(std::string_view index_html) {
  auto start = index_html.find("QM_PRECONNECT_START");
  auto end = index_html.find("QM_PRECONNECT_END");
  if (start == std::string_view::npos || end == std::string_view::npos || end < start)
    return std::unexpected(std::string("index.html has no QM_PRECONNECT_START ... QM_PRECONNECT_END block"));
  const std::string block(index_html.substr(start, end - start));

  static const std::regex link_tag(R"(<link\b[^>]*>)", std::regex::icase);
  static const std::regex rel_attr(R"(\brel\s*=\s*["']([^"']*)["'])", std::regex::icase);
  static const std::regex href_attr(R"(\bhref\s*=\s*["']([^"']*)["'])", std::regex::icase);
  PreconnectBlock result;
  for (auto it = std::sregex_iterator(block.begin(), block.end(), link_tag); it != std::sregex_iterator(); ++it) {
    const std::string tag = it->str();
    std::smatch rel, href;
    if (!std::regex_search(tag, rel, rel_attr) || !std::regex_search(tag, href, href_attr))
      return std::unexpected("index.html preconnect block: a link without rel or href: " + tag);
    auto origin = normalize_server_origin(href[1].str());
    if (!origin || origin->empty()) return std::unexpected("index.html preconnect block: unreadable href in " + tag);
    const std::string kind = lower(rel[1].str());
    if (kind == "dns-prefetch")
      result.dns_prefetch.push_back(*origin);
    else if (kind == "preconnect")
      result.preconnect.push_back(*origin);
    else
      return std::unexpected("index.html preconnect block: unexpected link " + tag);
  }
  return result;
}

std::expected<void, std::string> check_preconnect_block(const PreconnectBlock& block,
                                                        const std::vector<std::string>& official_origins) {
  for (const auto& [kind, listed] :
       {std::pair{"dns-prefetch", &block.dns_prefetch}, std::pair{"preconnect", &block.preconnect}}) {
    if (*listed != official_origins)
      return std::unexpected(std::string("the preconnect block of index.html names ") + join(*listed) + " as " + kind +
                             ", but server-config.js names " + join(official_origins));
  }
  return {};
}

}  // namespace mh::embed
