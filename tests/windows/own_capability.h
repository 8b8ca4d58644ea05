#pragma once
// The capability record of this very test program: its real path and package marker decide it,
// fakes stand in for the rest of the context.
#include <nlohmann/json.hpp>

#include "../native/update/fakes.h"
#include "lib/update/capability.h"
#include "platform/files.h"
#include "platform/package_marker.h"

namespace mh::wintest {

inline nlohmann::json own_capability() {
  test::FakeShell shell;
  test::FakeOpener opener;
  test::FakeProcesses processes;
  test::FakeHttp http;
  manifest::AppManifest manifest;
  runtime::AsyncRuntime async{1};
  app::AppContext ctx{shell,     opener, platform::system_file_system(),
                      processes, http,   platform::system_package_marker(),
                      manifest,  async};
  return update::get_auto_update_capability(ctx);
}

}  // namespace mh::wintest
