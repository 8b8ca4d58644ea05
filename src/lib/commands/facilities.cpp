/*
 * Decides whether a page may use a facility at all and, for the opener, whether a given URL may be
 * opened. Both checks read the fixed tables in manifest::kPermissions and return an error text on
 * refusal.
 */
#include "lib/commands/facilities.h"

#include <algorithm>

#include "lib/manifest/permissions.h"
#include "lib/nav/url_text.h"

namespace mh::commands {
namespace {

// A pattern ending in "*" matches any text with the part before it as prefix; others match exactly.
bool matches(std::string_view pattern, std::string_view text) {
  if (pattern.ends_with('*')) return text.starts_with(pattern.substr(0, pattern.size() - 1));
  return text == pattern;
}

}  // namespace

std::expected<void, std::string> admit_facility(std::string_view sender_origin, std::string_view command) {
  const auto& grant = manifest::kPermissions;
  const bool origin_ok = std::ranges::find(grant.origins, sender_origin) != grant.origins.end();
  const bool command_ok = std::ranges::find(grant.commands, command) != grant.commands.end();
  if (origin_ok && command_ok) return {};
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

std::expected<void, std::string> check_opener_scope(std::string_view url) {
  const auto& scope = manifest::kPermissions.opener_url_scope;
  if (!std::ranges::any_of(scope, [url](std::string_view pattern) { return matches(pattern, url); }))
    return std::unexpected("Not allowed to open URL " + std::string(url));
  if (nav::has_control_or_blank(url)) return std::unexpected(std::string(nav::kNoControlsInUrls));
  return {};
}

}  // namespace mh::commands
