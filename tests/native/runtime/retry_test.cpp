#include "lib/runtime/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace mh::runtime {
namespace {

using namespace std::chrono_literals;

// Broken if a refusal ended the tries early, a success was tried again, or a pause came after the
// last try (a start that cannot succeed would wait for nothing).
TEST(TryWithPauses, TriesUntilASuccessWaitingBetweenTries) {
  const std::chrono::milliseconds pauses[] = {100ms, 250ms, 500ms};
  struct Case {
    const char* name;
    int refusals;  // tries that fail before the first success
    bool succeeds;
    int tries;
    std::vector<std::chrono::milliseconds> waited;
  };
  const Case cases[] = {
      {"first try", 0, true, 1, {}},
      {"second try", 1, true, 2, {100ms}},
      {"last try", 3, true, 4, {100ms, 250ms, 500ms}},
      {"never", 9, false, 4, {100ms, 250ms, 500ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int tries = 0;
    std::vector<std::chrono::milliseconds> waited;
    const bool ok = try_with_pauses([&] { return tries++ >= c.refusals; }, pauses,
                                    [&](std::chrono::milliseconds wait) { waited.push_back(wait); });
    EXPECT_EQ(ok, c.succeeds);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(waited, c.waited);
  }
}

// Broken if no pauses meant no try at all.
TEST(TryWithPauses, WithoutPausesTriesOnce) {
  int tries = 0;
  EXPECT_FALSE(try_with_pauses([&] { return ++tries > 1; }, {}, [](std::chrono::milliseconds) { FAIL(); }));
  EXPECT_EQ(tries, 1);
}

}  // namespace
}  // namespace mh::runtime
