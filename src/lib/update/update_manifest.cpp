/*
 * Reads an update manifest from JSON text and decides whether it offers this copy something newer.
 * The body is parsed, then the version, notes, date and downloads are checked in turn, and the
 * first problem ends the reading with an error text. Only after that is the running version
 * compared and a download picked by entry key. The result has three outcomes: an error, an empty
 * optional when there is nothing newer, or an offer. Signatures are passed on as text and are not
 * verified here.
 */
#include "lib/update/update_manifest.h"

#include <nlohmann/json.hpp>

#include "lib/update/address.h"
#include "lib/update/semver.h"

namespace mh::update {
namespace {

using nlohmann::json;
using Result = std::expected<std::optional<UpdateOffer>, std::string>;

std::string ticked(std::string_view name) { return "`" + std::string(name) + "`"; }

// Takes exactly `count` digits, with no sign or space, and checks the bounds before it reads.
// `value` is meaningful only when the result is true.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must already be within 1 to 12, as it indexes the table. The year 2000 is leap through
// the 400 rule, while 1900 is not.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// RFC 3339 date-time: 2024-05-01T12:30:00Z, with optional fraction and a numeric offset instead
// of Z; "T" and "Z" may be lower case; second 60 stands for a leap second.
bool is_rfc3339_date_time(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length test comes before the first direct index: 19 characters reach the end of the
  // seconds and at least one more must hold the zone.
  if (!read_digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !read_digits(s, 5, 2, month) || s[7] != '-' ||
      !read_digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !read_digits(s, 11, 2, hour) || s[13] != ':' ||
      !read_digits(s, 14, 2, minute) || s[16] != ':' || !read_digits(s, 17, 2, second))
    return false;
  // The month range is tested first so that days_in_month is not called with a month outside its
  // table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 60)
    return false;
  std::size_t at = 19;
  if (s[at] == '.') {
    std::size_t first = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == first) return false;
  }
  if (at == s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  int offset_hour, offset_minute;
  // The total length is compared before s[at + 3] is read; an offset such as +07:00 takes exactly
  // six characters.
  return (s[at] == '+' || s[at] == '-') && at + 6 == s.size() && read_digits(s, at + 1, 2, offset_hour) &&
         s[at + 3] == ':' && read_digits(s, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

std::expected<void, std::string> check_absolute_url(const std::string& url, std::string_view where) {
  // Any scheme is a URL here; what the download speaks is the HTTP client's business.
  auto parsed = parse_absolute_url(url);
  if (!parsed) {
    if (url.find('\0') != std::string::npos)
      return std::unexpected("invalid value for " + ticked(where) + ": NUL in URL");
    return std::unexpected("invalid value for " + ticked(where) + ": " + parsed.error());
  }
  return {};
}

// An optional text member; JSON null counts as absent.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* name,
                                                                     std::string_view where) {
  // The outer expected carries a wrong type and the inner optional carries absence, so callers
  // test the two in turn. An empty string counts as present.
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected("invalid type for " + ticked(where) + ": expected a string");
  return it->get<std::string>();
}

struct Download {
  std::string url;
  std::string signature;
};

// A `platforms` entry, or the top level of a manifest without `platforms`.
std::expected<Download, std::string> read_download(const json& object, std::string_view where,
                                                   std::string_view missing_url, std::string_view missing_signature) {
  std::string prefix = where.empty() ? "" : std::string(where) + ".";
  auto url = optional_text(object, "url", prefix + "url");
  if (!url) return std::unexpected(url.error());
  auto signature = optional_text(object, "signature", prefix + "signature");
  if (!signature) return std::unexpected(signature.error());
  // Absence is reported only after both members passed their type check, so a numeric `signature`
  // is named before a missing `url`.
  if (!*url) return std::unexpected(std::string(missing_url));
  if (!*signature) return std::unexpected(std::string(missing_signature));
  if (auto ok = check_absolute_url(**url, prefix + "url"); !ok) return std::unexpected(ok.error());
  return Download{std::move(**url), std::move(**signature)};
}

std::string key_list(std::span<const std::string> keys) {
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  return list + "]";
}

Result read_manifest(const json& doc, std::string_view current_version, std::span<const std::string> entry_keys) {
  if (!doc.is_object()) return std::unexpected("invalid type: the update manifest must be a JSON object");

  // `name` stands in only when `version` is absent altogether. A null `version` is still chosen
  // and ends as a missing field.
  const char* version_member = doc.contains("version") ? "version" : "name";
  auto version_text = optional_text(doc, version_member, version_member);
  if (!version_text) return std::unexpected(version_text.error());
  if (!*version_text) return std::unexpected("missing field `version`");
  auto version = parse_semver(**version_text);
  if (!version)
    return std::unexpected("invalid value for " + ticked(version_member) + ": " + ticked(**version_text) +
                           " is not a semantic version");

  // The notes are checked for type only; their text does not reach the offer.
  if (auto notes = optional_text(doc, "notes", "notes"); !notes) return std::unexpected(notes.error());
  auto pub_date = optional_text(doc, "pub_date", "pub_date");
  if (!pub_date) return std::unexpected("invalid value for `pub_date`: expected an RFC 3339 date-time text");
  if (*pub_date && !is_rfc3339_date_time(**pub_date))
    return std::unexpected("invalid value for `pub_date`: " + ticked(**pub_date) + " is not an RFC 3339 date-time");

  // Every download of the document is read before anything is chosen, so a broken manifest fails
  // the same way for every copy.
  std::vector<std::pair<std::string, Download>> platforms;
  // Set only when `platforms` is absent or null; the top-level download then serves every entry
  // key.
  std::optional<Download> everyone;
  if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("invalid type for `platforms`: expected an object");
    for (const auto& [key, entry] : it->items()) {
      std::string where = "platforms." + key;
      if (!entry.is_object()) return std::unexpected("invalid type for " + ticked(where) + ": expected an object");
      auto download = read_download(entry, where, "missing field `url` in " + ticked(where),
                                    "missing field `signature` in " + ticked(where));
      if (!download) return std::unexpected(download.error());
      platforms.emplace_back(key, std::move(*download));
    }
  } else {
    auto download = read_download(doc, "", "the `url` field was not set on the updater response",
                                  "the `signature` field was not set on the updater response");
    if (!download) return std::unexpected(download.error());
    everyone = std::move(*download);
  }

  auto current = parse_semver(current_version);
  if (!current) return std::unexpected("invalid current version " + ticked(current_version));
  // An equal or older version ends here, before the key lookup, so an up-to-date copy gets no
  // error when its platform is not listed.
  if (compare_semver(*version, *current) <= 0) return std::nullopt;

  // The offer carries the canonical form, so a manifest that says "v1.2.0" is announced as
  // "1.2.0".
  std::string announced = to_string(*version);
  if (everyone) return UpdateOffer{announced, everyone->url, everyone->signature};
  // The outer loop runs over the caller's keys, so their order sets the preference, not the order
  // in the document.
  for (const auto& key : entry_keys)
    for (const auto& [name, download] : platforms)
      if (name == key) return UpdateOffer{announced, download.url, download.signature};
  if (entry_keys.size() == 1)
    return std::unexpected("the platform `" + entry_keys[0] + "` was not found in the response `platforms` object");
  return std::unexpected("None of the fallback platforms `" + key_list(entry_keys) +
                         "` were found in the response `platforms` object");
}

}  // namespace

std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(std::string_view body,
                                                                            std::string_view current_version,
                                                                            std::span<const std::string> entry_keys) {
  json doc;
  // A syntax error throws inside the JSON library; it is turned into the error text here so that
  // callers handle one kind of failure.
  try {
    doc = json::parse(body);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return read_manifest(doc, current_version, entry_keys);
}

}  // namespace mh::update
