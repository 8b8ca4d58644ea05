#include <gtest/gtest.h>

#include "lib/app/startup.h"
#include "startup_fakes.h"

namespace mh::app {
namespace {

using testing::FakeSetupHost;
using testing::Journal;

TEST(Setup, RegistersTheUpdaterThenCreatesTheFirstWindow) {
  // Broken if the window existed before the updater, or another entry than the first were used.
  Journal journal;
  FakeSetupHost host(journal);
  auto m = testing::small_manifest();
  m.windows.push_back(m.windows.front());
  m.windows.back().label = "second";
  m.windows.front().label = "first";
  EXPECT_TRUE(run_setup(host, m));
  EXPECT_EQ(journal, (Journal{"register_updater https://gateway.example/downloads/api/updater/latest.json",
                              "create_window first"}));
}

TEST(Setup, FailuresEndTheSetupWithTheirText) {
  // Broken if an empty window list, a failed updater or a failed window let the loop go on.
  struct Case {
    std::string what;
    std::function<void(FakeSetupHost&, manifest::AppManifest&)> arrange;
    std::string error;
    Journal journal;
  };
  const std::string updater = "register_updater https://gateway.example/downloads/api/updater/latest.json";
  std::vector<Case> cases{
      {"empty window list",
       [](FakeSetupHost&, manifest::AppManifest& m) { m.windows.clear(); },
       "missing main window config",
       {updater}},
      {"updater fails",
       [](FakeSetupHost& h, manifest::AppManifest&) { h.updater_error = "updater: bad key"; },
       "updater: bad key",
       {updater}},
      {"window fails",
       [](FakeSetupHost& h, manifest::AppManifest&) { h.window_error = "no display"; },
       "no display",
       {updater, "create_window main"}},
  };
  for (auto& c : cases) {
    Journal journal;
    FakeSetupHost host(journal);
    auto m = testing::small_manifest();
    c.arrange(host, m);
    auto result = run_setup(host, m);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(journal, c.journal) << c.what;
  }
}

}  // namespace
}  // namespace mh::app
