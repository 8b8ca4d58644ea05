// What an update run leaves in the support log, written to real files in a temporary folder.
#include <gtest/gtest.h>

#include "../support/memory_log.h"
#include "../support/temp_folder.h"
#include "lib/update/perform.h"
#include "update_run.h"

namespace {

using mh::test::Bytes;

const std::filesystem::path kExe = "/opt/mh/moonharbor";

// The secrets a run could meet: in the page's server text, and in a signed file address whose
// query carries a token.
constexpr const char* kSignedFileUrl = "https://files.example/update.bin?X-Token=T0K3N-SECRET#part";

class UpdateLog : public ::testing::Test, protected mh::test::UpdateRun {
 protected:
  void SetUp() override {
    files.files[kExe] = {mh::test::bytes_of("old executable"), 0755};
    new_exe = mh::test::native_executable(1'000'000);
    offer("linux-x86_64-portable", new_exe, "1.2.0", kSignedFileUrl);
  }
  std::string log_text() const { return mh::test::read_text(folder / "moonharbor.log"); }

  mh::test::TempFolder folder;
  mh::test::ProcessLogFor log{mh::platform::system_log_files(), folder.path()};
  Bytes new_exe;
};

// Support reads from the log how far a run got; nothing in it may hand a ticket on.
TEST_F(UpdateLog, HoldsEachStageOfASwapAndNoSecret) {
  // A page that names the server with a query is refused, and the query stays out of the log.
  ASSERT_FALSE(run("https://an:pw@gw.example/?ticket=T1CK3T&code_verifier=V3R1F13R").has_value());
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::string text = log_text();
  for (const char* expected :
       {" update: run, server https://gw.example/\n",
        " update: failed: Máy chủ cập nhật không phải là máy chủ chính thức của ứng dụng.\n",
        " update: run, server https://gw.example\n", " update: stage checking 2%\n",
        " update: offer 1.2.0, file https://files.example/update.bin\n", " update: stage verifying 97%\n",
        " update: stage restarting 100%, 1000000 of 1000000 bytes\n",
        " update: ended: {\"installKind\":\"linux-portable\",\"updated\":true,\"version\":\"1.2.0\"}\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in:\n" << text;
  EXPECT_LT(text.find("stage checking"), text.find("stage verifying"));
  EXPECT_LT(text.find("stage verifying"), text.find("stage restarting"));
  // The download's percent steps would crowd out every other line.
  EXPECT_EQ(text.find("downloading"), std::string::npos) << text;
  for (const char* secret : {"T1CK3T", "V3R1F13R", "an:pw", "T0K3N", "SECRET", "#part", "dW50cnVzdGVkIGNvbW1lbnQ6"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

// A failed run names its cause in the log as the page shows it.
TEST_F(UpdateLog, HoldsAFailureWithItsCause) {
  auto tampered = new_exe;
  tampered[500] ^= 1;
  http.responses[kSignedFileUrl] = mh::test::body_response(tampered);
  ASSERT_FALSE(run().has_value());
  const std::string text = log_text();
  EXPECT_NE(text.find(" update: failed: Tải hoặc xác thực chữ ký bản Portable thất bại: The signature "
                      "verification failed\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("stage verifying"), std::string::npos) << text;
}

// The installer path: its stage, and the hand-off that ends the process without a result line.
TEST_F(UpdateLog, HoldsTheInstallerStage) {
  marker.type = mh::platform::PackageType::Msi;
  offer("linux-x86_64-msi", mh::test::msi_file(), "1.2.0", kSignedFileUrl);
  EXPECT_THROW(run(), mh::test::ProcessEnded);
  const std::string text = log_text();
  EXPECT_NE(text.find(" update: stage installing 97%\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("T0K3N"), std::string::npos) << text;
}

}  // namespace
