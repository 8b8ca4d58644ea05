/*
 * Flushes all C output streams first, since _Exit skips exit handlers.
 */
#include "lib/runtime/end_process.h"

#include <cstdio>
#include <cstdlib>

namespace mh::runtime {

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace mh::runtime
