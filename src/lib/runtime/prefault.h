#pragma once
// Backing a fresh buffer with memory ahead of the code that fills it. The first write to each page
// of a new allocation faults (about a second for 1 GiB in 4 KiB pages), and a download would pay
// that between two chunks on its own thread; a thread of its own asks the kernel for the pages a
// little ahead instead. Asking changes no byte: a page the writer has already filled stays as it is.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

namespace mh::runtime {

// Backs the whole pages of `room` with memory for writing, at once; false where the system cannot
// (no such request, or an older kernel), and nothing happened.
bool prefault_for_writing(std::span<std::uint8_t> room);

// Keeps the pages of `room` backed up to `lead` bytes beyond what the writer reports, never more,
// so a length that lies about a download commits no more memory than its bytes and the lead.
// Does nothing where the system cannot. The room must stay allocated until this is destroyed.
class PrefaultAhead {
 public:
  PrefaultAhead(std::span<std::uint8_t> room, std::size_t lead);
  ~PrefaultAhead();
  PrefaultAhead(const PrefaultAhead&) = delete;
  PrefaultAhead& operator=(const PrefaultAhead&) = delete;

  // The writer has filled the room up to `end` bytes.
  void written_up_to(std::size_t end);

 private:
  void run();

  std::span<std::uint8_t> room_;
  std::size_t lead_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t wanted_;  // backed up to here, when the thread gets to it
  bool waiting_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace mh::runtime
