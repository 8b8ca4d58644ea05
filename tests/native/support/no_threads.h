#pragma once
// Leaves the calling process no room for a new thread's stack, as on a machine out of threads or
// memory: a real std::thread then throws std::system_error. For death-test children only (the
// limit cannot be lifted again); run them in the "threadsafe" style, so the child is a fresh
// process without stacks cached from threads an earlier test ended.
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace mh::test {

inline void forbid_new_threads() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // Room for small allocations, none for a thread stack (8 MiB by default).
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{2} << 20);
  const rlimit address_space{limit, limit};
  setrlimit(RLIMIT_AS, &address_space);
}

}  // namespace mh::test
