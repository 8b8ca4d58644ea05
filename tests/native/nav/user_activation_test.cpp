#include "lib/nav/user_activation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mh::nav {
namespace {

using namespace std::chrono_literals;
using Clock = UserActivation::Clock;

// One step of a story: an input at `at`, or a hand-off asked for at `at` and whether it may go.
struct Step {
  enum Kind { Input, Take } kind;
  std::chrono::milliseconds at;
  bool granted = false;
};

struct Story {
  std::string name;
  std::vector<Step> steps;
};

Step input(std::chrono::milliseconds at) { return {Step::Input, at}; }
Step grants(std::chrono::milliseconds at) { return {Step::Take, at, true}; }
Step refuses(std::chrono::milliseconds at) { return {Step::Take, at, false}; }

constexpr auto kLimit = UserActivation::kValidFor;

// If this fails, a page hands the user to another program without a click, more than once per
// click, or long after the click the user made for something else.
TEST(UserActivation, GrantsOneHandOffPerRecentInput) {
  const std::vector<Story> stories{
      {"nothing noted grants nothing", {refuses(0ms), refuses(10s)}},
      {"an input grants the next hand-off", {input(0ms), grants(10ms)}},
      {"at the edge of its time it still grants", {input(0ms), grants(kLimit)}},
      {"just past its time it grants nothing", {input(0ms), refuses(kLimit + 1ms)}},
      {"one input grants one hand-off, not a flood", {input(0ms), grants(1ms), refuses(2ms), refuses(3ms)}},
      {"each new input grants one more", {input(0ms), grants(1ms), input(100ms), grants(101ms), refuses(102ms)}},
      {"inputs do not add up", {input(0ms), input(1ms), input(2ms), grants(3ms), refuses(4ms)}},
      {"a later input renews the time", {input(0ms), input(1000ms), grants(1000ms + kLimit)}},
      {"an expired grant is gone even after a refusal", {input(0ms), refuses(kLimit + 1ms), refuses(kLimit + 2ms)}},
      {"an input stamped after the ask grants nothing", {input(50ms), refuses(10ms), refuses(60ms)}},
  };
  const Clock::time_point start{1h};
  for (const Story& story : stories) {
    UserActivation gate;
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.kind == Step::Input) {
        gate.note_input(start + step.at);
        continue;
      }
      EXPECT_EQ(gate.take(start + step.at), step.granted) << story.name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace mh::nav
