#pragma once
// The capability record of this very test program: its real path and package marker decide it.
#include <nlohmann/json.hpp>

#include "lib/seams/files.h"
#include "lib/seams/package_marker.h"
#include "lib/update/capability.h"

namespace mh::wintest {

inline nlohmann::json own_capability() {
  return update::get_auto_update_capability(platform::system_package_marker(), platform::system_file_system());
}

}  // namespace mh::wintest
