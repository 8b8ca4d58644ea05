/*
 * Compares each entry's origin and refuses at the first launcher one; an empty list is allowed.
 */
#include "lib/nav/history.h"

#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"

namespace mh::nav {

bool history_move_allowed(std::span<const std::string> passed) {
  for (const auto& uri : passed)
    if (origin_of(uri) == kLauncherOrigin) return false;
  return true;
}

}  // namespace mh::nav
