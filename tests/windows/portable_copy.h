#pragma once
// The test program doubles as a portable copy: started as `<copy> --portable-copy <file>` it swaps
// itself for that file over the real Windows services, starts it and ends the way the client does.
namespace mh::wintest {

inline constexpr const char* kPortableCopyFlag = "--portable-copy";

// Returns only when the swap failed or the process was not ended in time.
int run_as_portable_copy(const char* new_file);

}  // namespace mh::wintest
