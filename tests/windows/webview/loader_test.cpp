// The WebView2 SDK's own loader, linked into the executable from its static library, runs under
// mingw's runtime: it looks for the runtime, finds none here, and says so the way start-up reads
// it (a failed HRESULT and no version), from any thread at once.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../support.h"

namespace {

struct Probe {
  HRESULT result = S_OK;
  bool version = false;
};

Probe probe_runtime() {
  LPWSTR version = nullptr;
  Probe probe;
  probe.result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  probe.version = version != nullptr;
  if (version) CoTaskMemFree(version);
  return probe;
}

TEST(WebView2Loader, FindsNoRuntimeHereFromAnyThread) {
  // Fails when the linked loader crashes under mingw's runtime (its MSVC helpers), reports a
  // runtime that is not there, or its first-use statics break when threads race to them.
  std::vector<Probe> probes(8);
  std::vector<std::thread> threads;
  for (auto& probe : probes) threads.emplace_back([&probe] { probe = probe_runtime(); });
  for (auto& thread : threads) thread.join();
  for (const auto& probe : probes) {
    EXPECT_TRUE(FAILED(probe.result));
    EXPECT_FALSE(probe.version);
  }
}

TEST(WebView2Loader, AFolderWithoutTheRuntimeIsNoRuntime) {
  // Fails when the loader takes a fixed-version folder that holds no runtime as one.
  mh::wintest::TempFolder folder;
  LPWSTR version = nullptr;
  const HRESULT result = GetAvailableCoreWebView2BrowserVersionString(folder.path().c_str(), &version);
  EXPECT_TRUE(FAILED(result) || version == nullptr);
  if (version) CoTaskMemFree(version);
}

TEST(WebView2Loader, ComparesVersionsAsTheSdkDocuments) {
  // Fails when the loader's own code computes wrong under this toolchain.
  int order = 0;
  ASSERT_EQ(CompareBrowserVersions(L"131.0.2903.40", L"131.0.2903.112", &order), S_OK);
  EXPECT_LT(order, 0);
  ASSERT_EQ(CompareBrowserVersions(L"132.0.1.0", L"131.9.9.9", &order), S_OK);
  EXPECT_GT(order, 0);
  ASSERT_EQ(CompareBrowserVersions(L"131.0.2903.40", L"131.0.2903.40", &order), S_OK);
  EXPECT_EQ(order, 0);
}

}  // namespace
