#pragma once
// The test program doubles as a portable copy: started as `<copy> --portable-copy <file>` it swaps
// itself for that file over the real Windows services, starts it and ends the way the client does;
// started with the updating flag it runs a whole update from a gateway.
namespace mh::wintest {

inline constexpr const char* kPortableCopyFlag = "--portable-copy";
// `<copy> --updating-copy <server> <public key>`: one whole update run of this copy from the server.
inline constexpr const char* kUpdatingCopyFlag = "--updating-copy";

// Returns only when the swap failed or the process was not ended in time.
int run_as_portable_copy(const char* new_file);
// Returns only when the update run did not end the process; its result is left in
// "update-result.txt" beside the copy.
int run_as_updating_copy(const char* server_url, const char* public_key);

}  // namespace mh::wintest
