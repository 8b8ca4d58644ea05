#pragma once
// A whole application handle for the command tests: the shared fakes of every seam, a default
// manifest and a real async run time.
#include "../support/fakes.h"
#include "lib/commands/app_context.h"
#include "lib/manifest/app_manifest.h"
#include "lib/runtime/async_runtime.h"

namespace mh::test {

struct FakeContext {
  FakeShell shell;
  FakeOpener opener;
  FakeFileSystem files;
  FakeProcesses processes;
  FakeHttp http;
  FakeMarker package_marker;
  manifest::AppManifest manifest;
  runtime::AsyncRuntime async{2};
  commands::AppContext ctx{shell, opener, files, processes, http, package_marker, manifest, async};
};

}  // namespace mh::test
