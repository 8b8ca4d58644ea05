#include "lib/update/perform.h"

#include <gtest/gtest.h>

#include "lib/update/minisign.h"
#include "update_run.h"

namespace {

using mh::platform::PackageType;
using mh::test::Bytes;
using mh::test::kManifestUrl;
using nlohmann::json;
using Strings = std::vector<std::string>;

class PerformDesktopUpdate : public ::testing::Test, protected mh::test::UpdateRun {};

// Rejected addresses must stop the run before the page is told that a check has started.
TEST_F(PerformDesktopUpdate, RejectsABadServerAddressBeforeAnyEvent) {
  const char* bad[] = {"", "  \t ", "///", "HTTPS://gw.example", "ftp://gw.example", "gw.example", "file:///etc"};
  for (const char* server : bad) {
    auto result = run(server);
    ASSERT_FALSE(result.has_value()) << server;
    EXPECT_EQ(result.error(), "Invalid Gateway server URL") << server;
  }
  auto unparsable = run("https://gw .example");
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error(), "Invalid updater manifest URL: Bad hostname");
  EXPECT_TRUE(shell.events.empty());
  EXPECT_TRUE(http.requests.empty());
}

// Plain http passes the address check but not the updater's https rule: "checking", then the error.
TEST_F(PerformDesktopUpdate, RefusesAPlainHttpGatewayAfterChecking) {
  auto result = run("http://127.0.0.1:3000/");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Không thể khởi tạo trình cập nhật: The configured updater endpoint must use a secure protocol like "
            "`https`.");
  EXPECT_EQ(shell.states(), Strings{"checking"});
  EXPECT_EQ(shell.events[0].payload.dump(),
            R"({"detail":"Đang kiểm tra gói cập nhật có chữ ký số Ed25519...","downloadedBytes":0,"percent":2,)"
            R"("state":"checking","totalBytes":0})");
  EXPECT_TRUE(http.requests.empty());
}

// An application version that cannot be compared must not be taken for "anything is newer".
TEST_F(PerformDesktopUpdate, FailsToConfigureWithAnUnreadableOwnVersion) {
  manifest.identity.version = "one.two";
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Không thể cấu hình trình cập nhật: the application version `one.two` is not a semantic version");
  EXPECT_EQ(shell.states(), Strings{"checking"});
}

// The page names the server; only the build's own official origins may serve this copy updates.
// Anything else, however close, is refused before the page is told a check started.
TEST_F(PerformDesktopUpdate, RefusesAServerThatIsNotAnOfficialOrigin) {
  const char* foreign[] = {"https://evil.example",   "https://gw.example:8443", "https://gw.example/base",
                           "https://sub.gw.example", "https://gw.example.evil", "http://gw.example",
                           "https://GW.example",     "https://127.0.0.1:3000",  " https://evil.example/ "};
  for (const char* server : foreign) {
    auto result = run(server);
    ASSERT_FALSE(result.has_value()) << server;
    EXPECT_EQ(result.error(), "Máy chủ cập nhật không phải là máy chủ chính thức của ứng dụng.") << server;
  }
  EXPECT_TRUE(shell.events.empty());
  EXPECT_TRUE(http.requests.empty());
  http.responses[kManifestUrl].status = 204;
  EXPECT_TRUE(run(" https://gw.example/ ").has_value());
}

// The trimmed address, not the manifest's default endpoint, is asked, as JSON, within 180 s.
TEST_F(PerformDesktopUpdate, AsksTheManifestUnderTheTrimmedAddress) {
  http.responses[kManifestUrl].status = 204;
  ASSERT_TRUE(run("  https://gw.example//  ").has_value());
  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.requests[0].url, kManifestUrl);
  EXPECT_EQ(http.requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"}}));
  EXPECT_EQ(http.requests[0].timeout, std::chrono::seconds(180));
}

// "No update" has two forms, and both must end the run as up to date.
TEST_F(PerformDesktopUpdate, ReportsUpToDateForNoContentAndForTheSameVersion) {
  http.responses[kManifestUrl].status = 204;
  auto no_content = run();
  ASSERT_TRUE(no_content.has_value()) << no_content.error();
  EXPECT_EQ(no_content->dump(), R"({"reason":"up_to_date","updated":false})");
  EXPECT_EQ(shell.states(), (Strings{"checking", "up_to_date"}));
  EXPECT_EQ(shell.events[1].payload.dump(),
            R"({"detail":"Ứng dụng đã ở phiên bản mới nhất.","downloadedBytes":0,"percent":100,)"
            R"("state":"up_to_date","totalBytes":0})");

  // A current version needs no entry for this copy.
  shell.events.clear();
  serve_manifest({{"version", "v1.1.3"}, {"platforms", {{"other-key", {{"url", "https://x/y"}, {"signature", "s"}}}}}});
  auto same = run();
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(same->dump(), R"({"reason":"up_to_date","updated":false})");
  EXPECT_EQ(shell.states(), (Strings{"checking", "up_to_date"}));
}

// A manifest of exactly `size` bytes announcing `version`, padded with blanks.
Bytes padded_manifest(std::size_t size, const std::string& version = "1.1.3") {
  std::string text = R"({"url":"https://gw.example/f","signature":"s","version":")" + version + "\"";
  text.resize(size - 1, ' ');
  return mh::test::bytes_of(text + "}");
}

struct CheckFailureCase {
  const char* what;
  mh::test::FakeResponse response;
  const char* cause;
};

// A failed check must say why, behind the check's own prefix, and download nothing.
TEST_F(PerformDesktopUpdate, RejectsAFailedCheckWithItsCause) {
  mh::test::FakeResponse unreachable;
  unreachable.failure = "Failed to connect to gw.example port 443 after 1 ms: Couldn't connect to server";
  const CheckFailureCase cases[] = {
      {"server error", mh::test::body_response(mh::test::bytes_of("oops"), 500),
       "Could not fetch a valid release JSON from the remote"},
      {"redirect answer", mh::test::body_response({}, 302), "Could not fetch a valid release JSON from the remote"},
      {"transport failure", unreachable,
       "Failed to connect to gw.example port 443 after 1 ms: Couldn't connect to server"},
      {"no url in a manifest without platforms",
       mh::test::body_response(mh::test::bytes_of(R"({"version":"1.2.0","signature":"s"})")),
       "the `url` field was not set on the updater response"},
      // A network attacker could serve any older signed file over plain http.
      {"the copy's file on plain http",
       mh::test::body_response(mh::test::bytes_of(
           json{{"version", "1.2.0"},
                {"platforms", {{"linux-x86_64-portable", {{"url", "http://gw.example/f"}, {"signature", "s"}}}}}}
               .dump())),
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"the file of every copy on another scheme",
       mh::test::body_response(mh::test::bytes_of(R"({"version":"1.2.0","url":"ftp://gw.example/f","signature":"s"})")),
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"a manifest over 1 MiB", mh::test::body_response(padded_manifest((1u << 20) + 1)),
       "the updater response is larger than 1 MiB"},
      {"a manifest over 1 MiB without a length", mh::test::body_response(padded_manifest((1u << 20) + 1), 200, false),
       "the updater response is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    shell.events.clear();
    http.responses[kManifestUrl] = c.response;
    auto result = run();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), std::string("Không thể tải thông tin bản cập nhật: ") + c.cause) << c.what;
    EXPECT_EQ(shell.states(), Strings{"checking"}) << c.what;
  }
  for (const auto& request : http.requests) EXPECT_EQ(request.url, kManifestUrl);
}

// The limit is the manifest's size, not a round figure below it: exactly 1 MiB is read.
TEST_F(PerformDesktopUpdate, ReadsAManifestOfExactlyOneMebibyte) {
  for (bool announced : {true, false}) {
    http.responses[kManifestUrl] = mh::test::body_response(padded_manifest(1u << 20), 200, announced, 1000);
    auto result = run();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->dump(), R"({"reason":"up_to_date","updated":false})");
  }
}

// Each kind asks its own entry; a newer version without it fails without downloading anything.
TEST_F(PerformDesktopUpdate, NamesTheMissingEntryKeyOfTheCopy) {
  serve_manifest(
      {{"version", "1.2.0"},
       {"platforms", {{"linux-x86_64-portable", {{"url", "https://files.example/p"}, {"signature", "s"}}}}}});
  struct {
    PackageType marker;
    bool uninstaller;
    const char* cause;
  } cases[] = {
      {PackageType::Msi, false, "the platform `linux-x86_64-msi` was not found in the response `platforms` object"},
      {PackageType::Unknown, true, "the platform `linux-x86_64` was not found in the response `platforms` object"},
      {PackageType::Nsis, false,
       R"(None of the fallback platforms `["linux-x86_64-nsis", "linux-x86_64"]` were found in the response `platforms` object)"},
  };
  for (const auto& c : cases) {
    shell.events.clear();
    marker.type = c.marker;
    files.files.erase("/opt/mh/uninstall.exe");
    if (c.uninstaller) files.files["/opt/mh/uninstall.exe"] = {};
    auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::string("Không thể tải thông tin bản cập nhật: ") + c.cause);
    EXPECT_EQ(shell.states(), Strings{"checking"});
  }
  EXPECT_EQ(http.requests.size(), 3u);  // the manifest only
}

// The Windows build asks the Windows keys.
TEST_F(PerformDesktopUpdate, UsesThePlatformPrefixForTheEntryKey) {
  marker.type = PackageType::Msi;
  serve_manifest({{"version", "1.2.0"}, {"platforms", json::object()}});
  auto o = options();
  o.entry_key_prefix = "windows-x86_64";
  auto result = mh::update::perform_desktop_update(seams, manifest, mh::test::kGateway, o);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Không thể tải thông tin bản cập nhật: the platform `windows-x86_64-msi` was not found in the response "
            "`platforms` object");
}

class InstallerUpdate : public PerformDesktopUpdate {
 protected:
  void SetUp() override { marker.type = PackageType::Msi; }
};

// The installer path end to end: download, "installing", then the hand-off, which ends the
// process; nothing runs after it (a restart would start the copy the installer is replacing).
TEST_F(InstallerUpdate, HandsTheVerifiedInstallerOverAndGoesNoFurther) {
  auto file = mh::test::msi_file();
  offer("linux-x86_64-msi", file, "v1.2.0");
  EXPECT_THROW(run(), mh::test::ProcessEnded);
  EXPECT_EQ(shell.states(), (Strings{"checking", "downloading", "installing"}));
  EXPECT_EQ(payloads("installing")[0].dump(),
            R"({"detail":"Đã xác thực chữ ký số. Đang tự động cài đặt bản nâng cấp...","downloadedBytes":0,)"
            R"("percent":97,"state":"installing","totalBytes":0})");
  ASSERT_EQ(handoff.handed.size(), 1u);
  EXPECT_EQ(handoff.handed[0].kind, mh::update::InstallerKind::Msi);
  EXPECT_EQ(handoff.handed[0].bytes, file);
  ASSERT_EQ(http.requests.size(), 2u);
  EXPECT_EQ(http.requests[1].headers,
            (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/octet-stream"}}));
  EXPECT_EQ(http.requests[1].timeout, std::chrono::seconds(180));
  EXPECT_TRUE(delayed.empty());
}

// Byte by byte against an announced size: 3, then every whole percent to 94, once each.
TEST_F(InstallerUpdate, SendsEachWholePercentOnceWhileDownloading) {
  auto file = mh::test::msi_file(1000);
  offer("linux-x86_64-msi", file);
  http.responses["https://files.example/update.bin"] = mh::test::body_response(file, 200, true, 1);
  EXPECT_THROW(run(), mh::test::ProcessEnded);
  auto downloading = payloads("downloading");
  ASSERT_EQ(downloading.size(), 92u);
  for (std::size_t i = 0; i < downloading.size(); ++i) {
    EXPECT_EQ(downloading[i].at("percent"), 3 + i);
    EXPECT_EQ(downloading[i].at("totalBytes"), 1000);
    EXPECT_EQ(downloading[i].at("detail"), "Đang tải gói cập nhật chính thức...");
  }
  EXPECT_EQ(downloading.front().at("downloadedBytes"), 1);
  EXPECT_EQ(downloading.back().at("downloadedBytes"), 1000);
}

// Without a usable length the bar sits at 50 with a total of 0; the file still installs.
TEST_F(InstallerUpdate, SendsOneDownloadEventAtFiftyWithoutALength) {
  auto file = mh::test::msi_file(5000);
  offer("linux-x86_64-msi", file);
  http.responses["https://files.example/update.bin"] = mh::test::body_response(file, 200, false, 100);
  EXPECT_THROW(run(), mh::test::ProcessEnded);
  auto downloading = payloads("downloading");
  ASSERT_EQ(downloading.size(), 1u);
  EXPECT_EQ(downloading[0].dump(),
            R"({"detail":"Đang tải gói cập nhật chính thức...","downloadedBytes":100,"percent":50,)"
            R"("state":"downloading","totalBytes":0})");
  EXPECT_EQ(shell.states().back(), "installing");
  EXPECT_EQ(handoff.handed.size(), 1u);
}

// A file that fails its signature must never reach the system installer, and the pane must
// never have said that it verified.
TEST_F(InstallerUpdate, RejectsABadSignatureBeforeSayingItVerified) {
  auto file = mh::test::msi_file();
  offer("linux-x86_64-msi", file);
  auto tampered = file;
  tampered.back() ^= 1;
  http.responses["https://files.example/update.bin"] = mh::test::body_response(tampered);
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Cài đặt tự động thất bại: The signature verification failed");
  EXPECT_EQ(shell.states(), (Strings{"checking", "downloading"}));
  EXPECT_TRUE(handoff.handed.empty());
}

// The signed version must be the announced one, or a replayed old release could be installed.
TEST_F(InstallerUpdate, RejectsAFileSignedForAnotherVersion) {
  auto file = mh::test::msi_file();
  const std::string url = "https://files.example/update.bin";
  serve_manifest(
      {{"version", "1.2.1"},
       {"platforms",
        {{"linux-x86_64-msi", {{"url", url}, {"signature", signer.sign(file, "timestamp:1\tversion:1.2.0")}}}}}});
  http.responses[url] = mh::test::body_response(file);
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Cài đặt tự động thất bại: The update was signed for version 1.2.0 but the update endpoint announced "
            "version 1.2.1. The endpoint response may have been tampered with to force installing a different "
            "release.");
  EXPECT_EQ(shell.states(), (Strings{"checking", "downloading"}));
  EXPECT_TRUE(handoff.handed.empty());
}

// An older installer under the announced version: signed without a version, or for one that is
// not newer than this copy's. Refused with its own text before the hand-off.
TEST_F(InstallerUpdate, RejectsAnInstallerSignedWithoutANewerVersion) {
  auto file = mh::test::msi_file();
  const std::string url = "https://files.example/update.bin";
  const struct {
    const char* comment;
    std::string cause;
  } cases[] = {
      {"timestamp:1\tfile:app.msi", std::string(mh::update::kUnversionedSignature)},
      {"timestamp:1\tversion:1.1.0", mh::update::not_newer_text("1.1.0", "1.1.3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    serve_manifest(
        {{"version", "1.2.0"},
         {"platforms", {{"linux-x86_64-msi", {{"url", url}, {"signature", signer.sign(file, c.comment)}}}}}});
    http.responses[url] = mh::test::body_response(file);
    auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Cài đặt tự động thất bại: " + c.cause);
    EXPECT_TRUE(handoff.handed.empty());
  }
}

struct InstallFailureCase {
  const char* what;
  long status;
  Bytes file;
  std::optional<std::string> handoff_failure;
  const char* cause;
  Strings states;
};

// Each failure after the check carries the installer path's prefix and the cause.
TEST_F(InstallerUpdate, RejectsDownloadFormatAndHandOffFailuresWithTheirCause) {
  const InstallFailureCase cases[] = {
      {"missing file",
       404,
       mh::test::msi_file(),
       std::nullopt,
       "`Download request failed with status: 404 Not Found`",
       {"checking"}},
      {"server failure",
       503,
       mh::test::msi_file(),
       std::nullopt,
       "`Download request failed with status: 503 Service Unavailable`",
       {"checking"}},
      {"not an installer",
       200,
       mh::test::bytes_of("#!/bin/sh\necho hello\n"),
       std::nullopt,
       "invalid updater binary format",
       {"checking", "downloading", "installing"}},
      {"hand-off",
       200,
       mh::test::msi_file(),
       std::string("failed to create temporary directory"),
       "failed to create temporary directory",
       {"checking", "downloading", "installing"}},
  };
  for (const auto& c : cases) {
    shell.events.clear();
    handoff.failure = c.handoff_failure;
    offer("linux-x86_64-msi", c.file);
    http.responses["https://files.example/update.bin"] = mh::test::body_response(c.file, c.status);
    auto result = run();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), std::string("Cài đặt tự động thất bại: ") + c.cause) << c.what;
    EXPECT_EQ(shell.states(), c.states) << c.what;
  }
  EXPECT_TRUE(delayed.empty());
}

// A transfer that breaks off midway is a failed download, not a short installer.
TEST_F(InstallerUpdate, RejectsABrokenTransferWithTheClientsText) {
  auto file = mh::test::msi_file();
  offer("linux-x86_64-msi", file);
  auto& response = http.responses["https://files.example/update.bin"];
  response.chunks.resize(1);
  response.chunks[0].resize(100);
  response.failure = "Operation timed out after 180000 milliseconds with 100 out of 4096 bytes received";
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Cài đặt tự động thất bại: Operation timed out after 180000 milliseconds with 100 out of 4096 bytes "
            "received");
  EXPECT_EQ(shell.states(), (Strings{"checking", "downloading"}));
}

// An NSIS copy known by its uninstaller takes the plain platform key and the installer path.
TEST_F(PerformDesktopUpdate, UpdatesAnNsisCopyThroughTheInstaller) {
  files.files["/opt/mh/uninstall.exe"] = {};
  auto file = mh::test::windows_executable(2048);
  offer("linux-x86_64", file);
  EXPECT_THROW(run(), mh::test::ProcessEnded);
  ASSERT_EQ(handoff.handed.size(), 1u);
  EXPECT_EQ(handoff.handed[0].kind, mh::update::InstallerKind::Exe);
}

// A copy installed from the Debian package asks its own entry and hands over only a Debian
// package: another key's file, a changed byte or any other signed file never reaches the system.
TEST_F(PerformDesktopUpdate, UpdatesAPackageCopyThroughItsPackageOnly) {
  marker.type = PackageType::Deb;
  const Bytes package = mh::test::debian_package();
  offer("linux-x86_64-deb", package);
  EXPECT_THROW(run(), mh::test::ProcessEnded);
  EXPECT_EQ(shell.states(), (Strings{"checking", "downloading", "installing"}));
  ASSERT_EQ(handoff.handed.size(), 1u);
  EXPECT_EQ(handoff.handed[0].kind, mh::update::InstallerKind::Deb);
  EXPECT_EQ(handoff.handed[0].bytes, package);

  auto changed = package;
  changed[70] ^= 1;
  const struct {
    const char* what;
    Bytes served;
    Bytes signed_file;
    const char* cause;
  } refused[] = {
      {"changed byte", changed, package, "The signature verification failed"},
      {"an MSI package", mh::test::msi_file(), mh::test::msi_file(), "invalid updater binary format"},
      {"an executable", mh::test::windows_executable(2048), mh::test::windows_executable(2048),
       "invalid updater binary format"},
      {"a script", mh::test::bytes_of("#!/bin/sh\n"), mh::test::bytes_of("#!/bin/sh\n"),
       "invalid updater binary format"},
  };
  for (const auto& c : refused) {
    handoff.handed.clear();
    offer("linux-x86_64-deb", c.signed_file);
    http.responses["https://files.example/update.bin"] = mh::test::body_response(c.served);
    auto failed = run();
    ASSERT_FALSE(failed.has_value()) << c.what;
    EXPECT_EQ(failed.error(), std::string("Cài đặt tự động thất bại: ") + c.cause) << c.what;
    EXPECT_TRUE(handoff.handed.empty()) << c.what;
  }

  serve_manifest(
      {{"version", "1.2.0"},
       {"platforms", {{"linux-x86_64-portable", {{"url", "https://files.example/p"}, {"signature", "s"}}}}}});
  EXPECT_EQ(run().error(),
            "Không thể tải thông tin bản cập nhật: the platform `linux-x86_64-deb` was not found in the "
            "response `platforms` object");
}

}  // namespace

namespace {

// The command's own entry (production defaults) must run the same procedure.
TEST_F(PerformDesktopUpdate, RunsTheSameProcedureThroughTheCommandsEntry) {
  http.responses[kManifestUrl].status = 204;
  auto result = mh::update::perform_desktop_update(seams, manifest, "https://gw.example/");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(), R"({"reason":"up_to_date","updated":false})");
  EXPECT_EQ(shell.states(), (Strings{"checking", "up_to_date"}));
}

}  // namespace
