/*
 * Parses version text into a SemVer, ranks two of them and writes one back as text. Parsing takes
 * the build part off first, then the pre-release part, and what remains must be three numbers.
 * Comparison relies on rules that parsing enforced, such as no leading zeros in numeric
 * pre-release identifiers, so a SemVer filled in by hand must keep them too. A text that breaks
 * the grammar comes back as an empty optional.
 */
#include "lib/update/semver.h"

#include <algorithm>
#include <charconv>

namespace mh::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool is_numeric(std::string_view id) { return !id.empty() && std::ranges::all_of(id, is_digit); }

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros are refused but a lone "0" passes, so 1.0.0 parses and 1.00.0 does not.
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;  // overflow
  return value;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  // An empty text yields one empty part and a trailing separator yields a last empty one, which is
  // how "1.2.0-" and "1.2.0-rc." come to be rejected by parse_identifiers. The views point into
  // `text` and must not outlive it.
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> ids;
  for (std::string_view id : split(text, '.')) {
    if (id.empty() || !std::ranges::all_of(id, is_identifier_char)) return std::nullopt;
    // Numeric pre-release identifiers take part in precedence, so they follow the number rule.
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    ids.emplace_back(id);
  }
  return ids;
}

// Numeric identifiers may be longer than any integer type; without leading zeros the longer one
// is the larger, and equal lengths compare as text.
int compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Numeric identifiers rank below those with a letter or hyphen, so "99" comes before "alpha"; the
// rest compare by character code, which puts "Beta" before "alpha".
int compare_identifier(std::string_view a, std::string_view b) {
  bool a_num = is_numeric(a), b_num = is_numeric(b);
  if (a_num && b_num) return compare_numeric(a, b);
  if (a_num != b_num) return a_num ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_number(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);

  SemVer v;
  // The "+" is looked for before the "-" because build identifiers may hold hyphens: in 1.2.0+a-b
  // the hyphen belongs to the build, not to a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first hyphen ends the core; later ones stay in the identifiers, as in 1.2.0-rc-1.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (int c = compare_number(a.major, b.major)) return c;
  if (int c = compare_number(a.minor, b.minor)) return c;
  if (int c = compare_number(a.patch, b.patch)) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty())
    return compare_number(a.pre_release.empty() ? 1 : 0, b.pre_release.empty() ? 1 : 0);
  // The first differing identifier decides; when the shared ones match, the longer list ranks
  // higher, so beta is below beta.1.
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_identifier(a.pre_release[i], b.pre_release[i])) return c;
  return compare_number(a.pre_release.size(), b.pre_release.size());
}

bool same_release(const SemVer& a, const SemVer& b) { return compare_semver(a, b) == 0 && a.build == b.build; }

std::string to_string(const SemVer& version) {
  std::string text =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  auto append = [&text](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      text += i == 0 ? lead : '.';
      text += ids[i];
    }
  };
  append('-', version.pre_release);
  append('+', version.build);
  return text;
}

}  // namespace mh::update
