#pragma once
// The client's own manifest for the window tests, built once on the stack start-up gives it.
#include <optional>

#include "lib/app/startup.h"
#include "lib/manifest/app_manifest.h"

namespace mh::wintest {

inline const manifest::AppManifest& client_manifest() {
  static const manifest::AppManifest built = [] {
    std::optional<manifest::AppManifest> made;
    // The manifest's tables want the stack start-up gives them.
    (void)app::run_on_thread_with_stack(app::kManifestStackBytes,
                                        [&] { made = manifest::build_app_manifest().value(); });
    return *made;
  }();
  return built;
}

}  // namespace mh::wintest
