#include "lib/runtime/prefault.h"

#include <algorithm>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif
#endif

namespace mh::runtime {
namespace {

// The thread backs this much at a time, so that closing never waits long for it.
constexpr std::size_t kStep = 8u << 20;

}  // namespace

bool prefault_for_writing(std::span<std::uint8_t> room) {
#if defined(__linux__)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(room.data()) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(room.data()) + room.size()) / page * page;
  if (end <= begin) return true;
  return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
  (void)room;
  return false;
#endif
}

PrefaultAhead::PrefaultAhead(std::span<std::uint8_t> room, std::size_t lead)
    : room_(room), lead_(lead), wanted_(std::min(lead, room.size())) {
#if defined(__linux__)
  // A kernel without the request fails the thread's first one, and the thread ends there.
  if (room_.empty()) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without the thread the writer faults its pages itself, as it would anyway.
  }
#endif
}

PrefaultAhead::~PrefaultAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void PrefaultAhead::written_up_to(std::size_t end) {
  if (!thread_.joinable()) return;
  bool wake;
  {
    std::lock_guard lock(mutex_);
    wanted_ = std::max(wanted_, std::min(room_.size(), end + lead_));
    wake = waiting_;
  }
  // Waking only a waiting thread keeps a download of many small chunks from paying a system call
  // for each one.
  if (wake) wake_.notify_one();
}

void PrefaultAhead::run() {
  std::size_t done = 0;
  for (;;) {
    std::size_t until;
    {
      std::unique_lock lock(mutex_);
      waiting_ = true;
      wake_.wait(lock, [&] { return closing_ || wanted_ > done; });
      waiting_ = false;
      if (closing_) return;
      until = std::min(wanted_, done + kStep);
    }
    if (!prefault_for_writing(room_.subspan(done, until - done))) return;
    done = until;
  }
}

}  // namespace mh::runtime
