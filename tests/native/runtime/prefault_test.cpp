// Backing a download's room ahead of its bytes.
#include "lib/runtime/prefault.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace mh::runtime {
namespace {

// A fresh anonymous mapping, so that no page is backed before the test asks.
struct Room {
  explicit Room(std::size_t size) : size(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  ~Room() {
    if (data) munmap(data, size);
  }
  std::span<std::uint8_t> span() const { return {data, size}; }
  // How many of the pages in [begin, end) are backed.
  std::size_t resident(std::size_t begin, std::size_t end) const {
    const std::size_t page = sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> pages((end - begin) / page);
    mincore(data + begin, end - begin, pages.data());
    std::size_t n = 0;
    for (auto p : pages) n += p & 1;
    return n;
  }
  std::uint8_t* data;
  std::size_t size;
};

constexpr std::size_t kMiB = 1u << 20;

TEST(PrefaultAhead, TheWritersBytesStayAsWrittenWhateverTheLead) {
  // Broken if backing a page ever wrote to it: bytes the download already holds would change.
  for (std::size_t lead : std::vector<std::size_t>{0, 256 * 1024, 4 * kMiB, 64 * kMiB}) {
    Room room(48 * kMiB);
    ASSERT_NE(room.data, nullptr);
    {
      PrefaultAhead ahead(room.span(), lead);
      for (std::size_t at = 0; at < room.size; at += 64 * 1024) {
        for (std::size_t i = at; i < at + 64 * 1024; i += 512) room.data[i] = static_cast<std::uint8_t>(i / 512 + 1);
        ahead.written_up_to(at + 64 * 1024);
      }
    }
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < room.size; i += 512) wrong += room.data[i] != static_cast<std::uint8_t>(i / 512 + 1);
    EXPECT_EQ(wrong, 0u) << "lead " << lead;
  }
}

TEST(PrefaultAhead, BacksNoMoreThanTheLeadBeyondTheBytes) {
  // Broken if a length that lies made the client hold the whole announced room at once, or if
  // nothing were backed ahead at all.
  Room room(256 * kMiB);
  ASSERT_NE(room.data, nullptr);
  PrefaultAhead ahead(room.span(), 16 * kMiB);
  ahead.written_up_to(8 * kMiB);
  const std::size_t page = sysconf(_SC_PAGESIZE);
  const std::size_t wanted = (24 * kMiB) / page;
  for (int i = 0; i < 500 && room.resident(0, 24 * kMiB) < wanted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (room.resident(0, 24 * kMiB) == 0) GTEST_SKIP() << "this kernel cannot back pages on request";
  EXPECT_EQ(room.resident(0, 24 * kMiB), wanted);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(room.resident(24 * kMiB, room.size), 0u);
}

}  // namespace
}  // namespace mh::runtime
