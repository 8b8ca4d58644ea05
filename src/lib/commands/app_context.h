#pragma once
// The application handle at the command boundary: dispatch and the bridge work from it and hand
// each stage below only the seams that stage uses. It holds only references to the seams and the
// fixed manifest; the shell keeps no application state of its own.
#include "lib/update/perform.h"

namespace mh::runtime {
class AsyncRuntime;
}

namespace mh::commands {

// Every seam an update run reaches, and what only the command boundary needs besides.
struct AppContext : update::UpdateSeams {
  const manifest::AppManifest& manifest;
  runtime::AsyncRuntime& async;
};

}  // namespace mh::commands
