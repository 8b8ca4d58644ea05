#pragma once
// The launcher files of this build, as tools/embed-assets/CMakeLists.txt lists them.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace mh::manifest::testing {

// The build's launcher files (MH_UI_FILES of tools/embed-assets), in the table's order.
inline std::vector<std::string> launcher_files() {
  std::vector<std::string> names;
  std::string_view list = MH_LAUNCHER_FILES;
  for (std::size_t at = 0; at <= list.size();) {
    auto end = std::min(list.find(',', at), list.size());
    names.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

}  // namespace mh::manifest::testing
