/*
 * Turns a main-frame load failure on an official origin into a launcher address; empty text means
 * there is no route.
 */
#include "lib/nav/load_failure.h"

#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"

namespace mh::nav {

std::string launcher_after_failed_load(const FailedLoad& load, std::span<const std::string> official_origins) {
  if (!load.main_frame || load.failure == LoadFailure::Other) return {};
  const std::string origin = origin_of(load.uri);
  // Without this, an empty entry in the list would match.
  if (origin.empty()) return {};
  for (const std::string& official : official_origins)
    if (origin == official) return launcher_address(kRouteUnreachable);
  return {};
}

}  // namespace mh::nav
