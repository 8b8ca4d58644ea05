#include "lib/update/progress.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "../support/fakes.h"

namespace {

using mh::update::download_percent;
using mh::update::DownloadProgress;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct PercentCase {
  std::uint64_t received, total;
  unsigned cap, expected;
};

// A wrong formula shows the user a bar that jumps, stalls or passes the stage that follows it.
TEST(DownloadPercent, FollowsTheRoundedDownShareHeldBetweenThreeAndTheCap) {
  const PercentCase cases[] = {
      {0, 1000, 94, 3},    {1, 1000, 94, 3},     {42, 1000, 94, 3},    {43, 1000, 94, 4},    {500, 1000, 94, 47},
      {999, 1000, 94, 93}, {1000, 1000, 94, 94}, {5000, 1000, 94, 94}, {1000, 1000, 95, 95}, {5000, 1000, 95, 95},
      {500, 1000, 95, 47}, {0, 0, 94, 50},       {123456, 0, 95, 50},  {kMax, 0, 94, 50},    {kMax, 1, 95, 95},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_percent(c.received, c.total, c.cap), c.expected)
        << c.received << " of " << c.total << " cap " << c.cap;
}

// Without the product held at its maximum, huge sizes wrap around and the percent drops back.
TEST(DownloadPercent, HoldsAnOverflowingProductAtItsMaximum) {
  const std::uint64_t total = std::uint64_t{1} << 60;
  // 2^60 * 94 wraps to 2^60 * 14 (percent 14); held at 2^64 - 1 it gives 15.
  EXPECT_EQ(download_percent(total, total, 94), 15u);
  // 2^60 * 95 wraps to 2^60 * 15; held, it still reads 15.
  EXPECT_EQ(download_percent(total, total, 95), 15u);
  // The held product divided by a total of the same size is 1, raised to the floor of 3.
  EXPECT_EQ(download_percent(kMax, kMax, 94), 3u);
}

std::vector<unsigned> byte_by_byte(unsigned cap, std::uint64_t total, std::uint64_t bytes) {
  DownloadProgress progress(cap);
  std::vector<unsigned> sent;
  for (std::uint64_t i = 0; i < bytes; ++i)
    if (auto p = progress.add_chunk(1, total)) sent.push_back(*p);
  return sent;
}

std::vector<unsigned> range(unsigned from, unsigned to) {
  std::vector<unsigned> values(to - from + 1);
  std::iota(values.begin(), values.end(), from);
  return values;
}

// Sending every chunk would flood the page; skipping a percent would make the bar jump.
TEST(DownloadProgress, SendsEachWholePercentOnceForAFileArrivingByteByByte) {
  EXPECT_EQ(byte_by_byte(94, 1000, 1000), range(3, 94));
  EXPECT_EQ(byte_by_byte(95, 1000, 1000), range(3, 95));
}

// More bytes than the server announced must never push the bar past the download's share.
TEST(DownloadProgress, NeverPassesTheCapWhenMoreBytesArriveThanAnnounced) {
  auto sent = byte_by_byte(94, 1000, 3000);
  EXPECT_EQ(sent, range(3, 94));
  auto portable = byte_by_byte(95, 10, 100);
  EXPECT_EQ(portable.back(), 95u);
  for (auto p : portable) EXPECT_LE(p, 95u);
}

// Without an announced size there is nothing to measure against: one event at 50, not one per part.
TEST(DownloadProgress, SendsOneEventAtFiftyWhenNoSizeWasAnnounced) {
  EXPECT_EQ(byte_by_byte(94, 0, 5000), std::vector<unsigned>{50});
}

// The event must carry the bytes received so far, large parts included.
TEST(DownloadProgress, CountsTheBytesOfEveryPart) {
  DownloadProgress progress(94);
  EXPECT_EQ(progress.add_chunk(600, 1000), 56u);
  EXPECT_EQ(progress.add_chunk(0, 1000), std::nullopt);
  EXPECT_EQ(progress.add_chunk(400, 1000), 94u);
  EXPECT_EQ(progress.received(), 1000u);
  progress.add_chunk(kMax, 1000);
  EXPECT_EQ(progress.received(), kMax);
}

// The page reads these five members by name; the shell writes members in alphabetical order.
TEST(ProgressPayload, HasTheFiveMembersInAlphabeticalOrder) {
  auto payload = mh::update::progress_payload({"downloading", 47, 470, 1000, "Đang tải gói cập nhật chính thức..."});
  EXPECT_EQ(payload.dump(), R"({"detail":"Đang tải gói cập nhật chính thức...","downloadedBytes":470,"percent":47,)"
                            R"("state":"downloading","totalBytes":1000})");
}

// A page that cannot take the event must not break the update run.
TEST(EmitUpdateProgress, BroadcastsTheEventAndDropsDeliveryFailures) {
  mh::test::FakeShell shell;
  mh::update::emit_update_progress(shell, {"checking", 2, 0, 0, "x"});
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].name, "qm-desktop-update");
  EXPECT_EQ(shell.events[0].payload.at("percent"), 2);
  shell.throw_on_emit = true;
  EXPECT_NO_THROW(mh::update::emit_update_progress(shell, {"checking", 2, 0, 0, "x"}));
}

}  // namespace
