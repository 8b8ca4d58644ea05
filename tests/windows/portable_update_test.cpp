// The whole portable update of a running copy with the real Windows services: the manifest and the
// file fetched over the WinHTTP client from the loopback HTTPS gateway (https_gateway.py), the
// real minisign check, the swap of the copy's own executable, the new instance started, and the
// side file removed by that instance's start.
#include <gtest/gtest.h>

#include <thread>

#include "../native/support/fakes.h"
#include "gateway.h"
#include "lib/manifest/app_manifest.h"
#include "lib/runtime/log.h"
#include "lib/seams/http.h"
#include "lib/seams/log_files.h"
#include "lib/seams/package_marker.h"
#include "lib/seams/process.h"
#include "lib/update/perform.h"
#include "lib/update/portable_swap.h"
#include "portable_copy.h"
#include "run_program.h"
#include "support.h"

namespace mh::wintest {

int run_as_updating_copy(const char* server_url, const char* public_key) {
  auto& files = platform::system_file_system();
  auto report = [&](const std::string& text) {
    auto exe = files.executable_path();
    if (exe) write_bytes(exe->parent_path() / "update-result.txt", bytes_of(text));
  };
  if (!trust_test_ca()) {
    report("the test CA could not be trusted");
    return 4;
  }
  // The support log beside the copy, where the test reads it (the client keeps its own in the
  // local application data folder).
  if (auto exe = files.executable_path()) runtime::start_log(platform::system_log_files(), exe->parent_path());
  test::FakeShell shell;
  // No event loop runs here, so the exit request is refused and the process ends at once.
  shell.exit_delivered = false;
  test::FakeOpener opener;
  manifest::AppManifest manifest;
  manifest.identity.version = "1.1.3";
  manifest.update.public_key = public_key;
  // The test gateway stands in for the build's official server.
  manifest.official_origins = {server_url};
  const update::UpdateSeams seams{shell,
                                  opener,
                                  files,
                                  platform::system_processes(),
                                  platform::system_http_client(),
                                  platform::system_package_marker()};
  auto result = update::perform_desktop_update(seams, manifest, server_url);
  report(result ? result->dump() : result.error());
  if (!result) return 5;
  // A successful swap ends the process shortly after starting the new executable.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return 6;
}

}  // namespace mh::wintest

namespace {

using mh::wintest::read_bytes;
using mh::wintest::TempFolder;

// Each variant of the gateway's update, and what the copy must end with: replaced by the new
// executable, or untouched with the run's failure text.
TEST(PortableUpdateOverWinHttp, UpdatesARunningCopyOnlyWithTheGoodSignature) {
  auto gateway = mh::wintest::test_gateway();
  if (!gateway) GTEST_SKIP() << "no test gateway (run through run-with-gateway)";
  ASSERT_TRUE(mh::wintest::trust_test_ca());
  const std::string portable = "Tải hoặc xác thực chữ ký bản Portable thất bại: ";
  const struct {
    const char* variant;
    std::string failure;  // empty: updated
  } cases[] = {
      {"good", ""},
      {"other-key", portable + "The signature was created with a different key than the one provided"},
      {"changed-byte", portable + "The signature verification failed"},
      {"signed-1.3.0", portable + "The update was signed for version 1.2.0 but the update endpoint announced "
                                  "version 1.3.0. The endpoint response may have been tampered with to force "
                                  "installing a different release."},
  };
  auto self = mh::wintest::test_program_folder() / "moonharbor_windows_tests.exe";
  const auto own = read_bytes(self);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    TempFolder folder;
    auto copy = folder / "Moonharbor.exe";
    ASSERT_TRUE(CopyFileW(self.c_str(), copy.c_str(), TRUE));
    auto code = mh::wintest::run_and_wait(
        copy, {mh::wintest::kUpdatingCopyFlag, gateway->https + "/" + c.variant, gateway->pubkey}, folder.path(),
        std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "the copy did not end";
    auto result = folder / "update-result.txt";
    const std::string log = mh::wintest::read_text(folder / "moonharbor.log");
    EXPECT_NE(log.find(" update: stage checking 2%\n"), std::string::npos) << log;
    if (!c.failure.empty()) {
      EXPECT_EQ(*code, 5u);
      EXPECT_EQ(mh::wintest::read_text(result), c.failure);
      EXPECT_NE(log.find(" update: failed: " + c.failure + "\n"), std::string::npos) << log;
      EXPECT_EQ(read_bytes(copy), own) << "a refused update changed the executable";
      EXPECT_FALSE(std::filesystem::exists(folder / "Moonharbor.exe.old"));
      EXPECT_FALSE(std::filesystem::exists(folder / "Moonharbor.exe.new"));
      EXPECT_FALSE(std::filesystem::exists(folder / "probe-record.txt"));
      continue;
    }
    EXPECT_EQ(*code, 0u) << "6: not ended after the swap";
    EXPECT_NE(log.find(" update: stage restarting 100%"), std::string::npos) << log;
    EXPECT_EQ(mh::wintest::read_text(result), R"({"installKind":"windows-portable","updated":true,"version":"1.2.0"})");
    auto probe = read_bytes(mh::wintest::probe_program());
    probe.resize(std::max(probe.size(), mh::update::kMinimumPortableSize), 0);
    EXPECT_EQ(read_bytes(copy), probe);
    auto record = mh::wintest::wait_for_probe_record(folder.path(), std::chrono::seconds(20));
    ASSERT_FALSE(record.empty()) << "the new executable did not start";
    EXPECT_TRUE(record.starts_with("args 0\n"));
    EXPECT_TRUE(mh::wintest::wait_for_absence(folder / "Moonharbor.exe.old", std::chrono::seconds(10)))
        << "the side file is still there";
    EXPECT_TRUE(mh::wintest::wait_until_deleted(copy, std::chrono::seconds(10)));
  }
}

}  // namespace
