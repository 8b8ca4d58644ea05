#pragma once
// Ending the process at once: for a failure that stops it and for the moment an update hands this
// copy's files to something else. Nothing unwinds, so no destructor can run into threads that are
// still at work.
namespace mh::runtime {

// Ends the process with `code`, without unwinding; standard streams are flushed first.
[[noreturn]] void end_process(int code);

}  // namespace mh::runtime
