#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lib/update/perform.h"
#include "lib/update/portable_swap.h"
#include "update_run.h"

namespace {

using mh::test::Bytes;
using Strings = std::vector<std::string>;

const std::filesystem::path kExe = "/opt/mh/moonharbor";
const std::filesystem::path kSide = "/opt/mh/moonharbor.exe.old";

constexpr const char* kNewFilePrefix = "/opt/mh/moonharbor.exe.new-";

// Whether a run's new file (any token) is still beside the executable.
bool has_new_file(const mh::test::FakeFileSystem& files) {
  return std::ranges::any_of(files.files, [](const auto& f) { return f.first.string().starts_with(kNewFilePrefix); });
}

// The new file this run wrote: its name carries the run's own token.
std::string written_new_file(const Strings& log) {
  for (const auto& entry : log)
    if (entry.starts_with("write /opt/mh/moonharbor.exe.new-")) return entry.substr(6);
  return "no new file written";
}

// A truncated or foreign file in place of the executable would leave a copy that cannot start.
// The Windows rule: "MZ" and at least the Windows build's size.
TEST(IsValidPortableFile, WindowsNeedsAMillionBytesAndMz) {
  using mh::update::ExecutableFormat;
  const struct {
    Bytes file;
    bool valid;
  } cases[] = {
      {mh::test::windows_executable(1'000'000), true},
      {mh::test::windows_executable(2'000'000), true},
      {mh::test::windows_executable(999'999), false},
      {[] {
         auto file = mh::test::windows_executable(1'000'000);
         std::swap(file[0], file[1]);
         return file;
       }(),
       false},
      {mh::test::elf_executable(1'000'000), false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mh::update::is_valid_portable_file(c.file, ExecutableFormat::WindowsPe), c.valid) << c.file.size();
}

// The Linux rule reads what the loader reads: an ELF64 little-endian program or PIE of this
// machine with an executable load segment, at any size. Each refused case breaks one field.
TEST(IsValidPortableFile, LinuxNeedsAnElfExecutableOfThisMachine) {
  using mh::update::ExecutableFormat;
  auto with = [](std::size_t at, std::uint8_t value) {
    auto file = mh::test::elf_executable(4096);
    file[at] = value;
    return file;
  };
  const struct {
    const char* what;
    Bytes file;
    bool valid;
  } cases[] = {
      {"a small position-independent executable", mh::test::elf_executable(4096), true},
      {"a fixed-address program", with(16, 2), true},
      {"just its headers", mh::test::elf_executable(120), true},
      {"32-bit", with(4, 1), false},
      {"big-endian", with(5, 2), false},
      {"another ELF version", with(6, 0), false},
      {"an object file", with(16, 1), false},
      {"a core dump", with(16, 4), false},
      {"another machine", with(18, 0xB7 ^ mh::update::kElfMachine), false},
      {"program headers past the end", with(32, 0xF0), false},
      {"an odd program header size", with(54, 32), false},
      {"no program headers", with(56, 0), false},
      {"a load segment that does not execute", with(68, 4), false},
      {"no load segment", with(64, 2), false},
      {"cut inside the program headers", mh::test::elf_executable(119), false},
      {"cut inside the header", mh::test::elf_executable(63), false},
      {"a Windows executable", mh::test::windows_executable(1'000'000), false},
      {"a script", mh::test::bytes_of("#!/bin/sh\nexec true\n"), false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mh::update::is_valid_portable_file(c.file, ExecutableFormat::Elf), c.valid) << c.what;
}

class PortableUpdate : public ::testing::Test, protected mh::test::UpdateRun {
 protected:
  void SetUp() override {
    old_exe = mh::test::bytes_of("old executable");
    files.files[kExe] = {old_exe, 0755};
    new_exe = mh::test::native_executable(1'000'000);
    offer("linux-x86_64-portable", new_exe);
  }
  Bytes old_exe, new_exe;
};

// The whole swap: events, files, the new instance started bare, the exit 80 ms later.
TEST_F(PortableUpdate, SwapsTheExecutableStartsTheNewOneAndExitsLater) {
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(), R"({"installKind":"linux-portable","updated":true,"version":"1.2.0"})");

  auto states = shell.states();
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states.front(), "checking");
  EXPECT_EQ(Strings(states.end() - 2, states.end()), (Strings{"verifying", "restarting"}));
  auto downloading = payloads("downloading");
  ASSERT_FALSE(downloading.empty());
  EXPECT_EQ(downloading.back().at("percent"), 95);
  EXPECT_EQ(downloading.back().at("detail"), "Đang tải bản Portable mới và xác thực chữ ký số...");
  EXPECT_EQ(payloads("verifying")[0].dump(),
            R"({"detail":"Đã xác thực chữ ký Ed25519 thành công. Đang thay thế tệp thực thi...","downloadedBytes":0,)"
            R"("percent":97,"state":"verifying","totalBytes":0})");
  EXPECT_EQ(payloads("restarting")[0].dump(),
            R"({"detail":"Cập nhật hoàn tất! Đang tự khởi động lại ứng dụng...","downloadedBytes":1000000,)"
            R"("percent":100,"state":"restarting","totalBytes":1000000})");

  EXPECT_EQ(files.files.at(kExe).bytes, new_exe);
  EXPECT_EQ(files.files.at(kExe).mode, 0755u);
  EXPECT_EQ(files.files.at(kSide).bytes, old_exe);
  ASSERT_EQ(processes.started.size(), 1u);
  EXPECT_EQ(processes.started[0].program, kExe);
  EXPECT_TRUE(processes.started[0].args.empty());

  ASSERT_EQ(delayed.size(), 1u);
  EXPECT_EQ(delayed[0].delay, std::chrono::milliseconds(80));
  EXPECT_TRUE(shell.exits.empty());
  delayed[0].action();
  EXPECT_EQ(shell.exits, std::vector<int>{0});
  EXPECT_TRUE(ended.empty());
}

// When the shell cannot be asked to exit, the process ends by itself with code 0.
TEST_F(PortableUpdate, EndsTheProcessItselfWhenTheShellCannotExit) {
  shell.exit_delivered = false;
  ASSERT_TRUE(run().has_value());
  ASSERT_EQ(delayed.size(), 1u);
  delayed[0].action();
  EXPECT_EQ(ended, std::vector<int>{0});
}

// The Windows build checks "MZ", asks the Windows portable key and names the Windows kind.
TEST_F(PortableUpdate, RunsTheWindowsRulesWhenGivenThem) {
  auto file = mh::test::windows_executable(1'000'000);
  offer("windows-x86_64-portable", file);
  auto o = options();
  o.entry_key_prefix = "windows-x86_64";
  o.executable_format = mh::update::ExecutableFormat::WindowsPe;
  o.install_kind_system = "windows";
  auto result = mh::update::perform_desktop_update(seams, manifest, mh::test::kGateway, o);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->at("installKind"), "windows-portable");
  EXPECT_EQ(files.files.at(kExe).bytes, file);
}

// A failed signature must leave the executable untouched, and the page must never have read that
// the signature verified: "verifying" says so, and goes out only after the check passed.
TEST_F(PortableUpdate, RejectsABadSignatureWithoutTouchingTheExecutable) {
  auto tampered = new_exe;
  tampered[500] ^= 1;
  http.responses["https://files.example/update.bin"] = mh::test::body_response(tampered);
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Tải hoặc xác thực chữ ký bản Portable thất bại: The signature verification failed");
  EXPECT_EQ(shell.states().back(), "downloading");
  EXPECT_TRUE(payloads("verifying").empty());
  EXPECT_TRUE(files.log.empty());
  EXPECT_EQ(files.files.at(kExe).bytes, old_exe);
}

// A missing file or a refused download is reported with the portable path's prefix.
TEST_F(PortableUpdate, RejectsAFailedDownloadWithThePortablePrefix) {
  http.responses["https://files.example/update.bin"] = mh::test::body_response({}, 404);
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Tải hoặc xác thực chữ ký bản Portable thất bại: `Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(files.log.empty());
}

// A header cut short, or another system's executable: refused before any file changes.
TEST_F(PortableUpdate, RejectsAnInvalidFileBeforeAnyFileChanges) {
  for (const auto& file : {mh::test::elf_executable(63), mh::test::windows_executable(1'000'000)}) {
    offer("linux-x86_64-portable", file);
    auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Tệp Portable tải về không hợp lệ.");
  }
  EXPECT_TRUE(files.log.empty());
}

// Without its own path the copy cannot know what to replace; nothing may be touched.
TEST_F(PortableUpdate, RejectsAnUnknownExecutablePath) {
  files.exe = std::unexpected(std::string("No such file or directory"));
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không xác định được đường dẫn tệp Portable: No such file or directory");
  EXPECT_TRUE(files.log.empty());
}

// A running executable that cannot be moved aside stays where it is; only an old side file is gone.
TEST_F(PortableUpdate, RejectsAFailedRenameAfterRemovingAnEarlierSideFile) {
  files.files[kSide] = {mh::test::bytes_of("older still"), 0755};
  files.rename_failures[kExe] = "Permission denied";
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không thể đổi tên tệp Portable đang chạy để nâng cấp tại chỗ: Permission denied");
  EXPECT_EQ(files.files.at(kExe).bytes, old_exe);
  EXPECT_FALSE(files.files.contains(kSide));
  EXPECT_FALSE(has_new_file(files));
  EXPECT_TRUE(processes.started.empty());
  EXPECT_EQ(shell.states().back(), "verifying");
}

// A half-written executable must not be left in place of the working one.
TEST_F(PortableUpdate, RollsBackAFailedWrite) {
  files.write_failure = "No space left on device";
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không thể ghi tệp Portable mới: No space left on device");
  EXPECT_EQ(files.files.at(kExe).bytes, old_exe);
  EXPECT_FALSE(files.files.contains(kSide));
  EXPECT_FALSE(has_new_file(files));
  EXPECT_TRUE(processes.started.empty());
  EXPECT_EQ(shell.states().back(), "verifying");
}

// Under one-instance rule the successor would hand over to this ending instance and quit, so the
// claim is given up before the start; a successor that did not start gives it back.
TEST_F(PortableUpdate, GivesUpTheInstanceClaimBeforeStartingTheSuccessor) {
  struct Case {
    std::optional<std::string> start_failure;
    Strings calls;
  };
  for (const auto& c : {Case{std::nullopt, {"release"}}, Case{"Exec format error", {"release", "reclaim"}}}) {
    mh::test::UpdateRun fresh;
    fresh.files.files[kExe] = {old_exe, 0755};
    fresh.offer("linux-x86_64-portable", new_exe);
    fresh.processes.failure = c.start_failure;
    std::vector<std::size_t> starts_seen;
    fresh.shell.on_instance_call = [&](const std::string&) { starts_seen.push_back(fresh.processes.started.size()); };
    EXPECT_EQ(fresh.run().has_value(), !c.start_failure);
    EXPECT_EQ(fresh.shell.instance_calls, c.calls);
    ASSERT_FALSE(starts_seen.empty());
    EXPECT_EQ(starts_seen.front(), 0u);  // released before the successor started
  }
}

// A new executable that does not start stays in place, and this instance must not exit.
TEST_F(PortableUpdate, KeepsTheNewExecutableWhenItCannotBeStarted) {
  processes.failure = "Exec format error";
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Đã cập nhật tệp Portable nhưng không thể tự mở lại ứng dụng: Exec format error");
  EXPECT_EQ(files.files.at(kExe).bytes, new_exe);
  EXPECT_EQ(files.files.at(kSide).bytes, old_exe);
  EXPECT_EQ(shell.states().back(), "restarting");
  EXPECT_TRUE(delayed.empty());  // this instance keeps running
}

// The steps in their order: the side file goes first; the new file is whole and on the disk
// beside the old one before the old one moves aside and the new one follows into its place.
TEST_F(PortableUpdate, TouchesTheFilesInOrder) {
  ASSERT_TRUE(run().has_value());
  const auto fresh = written_new_file(files.log);
  EXPECT_EQ(files.log, (Strings{"remove /opt/mh/moonharbor.exe.old", "write " + fresh, "flush " + fresh,
                                "link /opt/mh/moonharbor -> /opt/mh/moonharbor.exe.old",
                                "rename /opt/mh/moonharbor -> /opt/mh/moonharbor.exe.old",
                                "rename " + fresh + " -> /opt/mh/moonharbor"}));
  EXPECT_FALSE(files.files.contains(fresh));
}

// Where the running file can take a second name, the executable path is replaced in one step and
// never stands empty; the old file still ends up as the side file.
TEST_F(PortableUpdate, LinksTheSideFileAndReplacesThePathInOneStepWhereItCan) {
  files.can_link = true;
  ASSERT_TRUE(run().has_value());
  const auto fresh = written_new_file(files.log);
  EXPECT_EQ(files.log, (Strings{"remove /opt/mh/moonharbor.exe.old", "write " + fresh, "flush " + fresh,
                                "link /opt/mh/moonharbor -> /opt/mh/moonharbor.exe.old",
                                "rename " + fresh + " -> /opt/mh/moonharbor"}));
  EXPECT_EQ(files.files.at(kExe).bytes, new_exe);
  EXPECT_EQ(files.files.at(kExe).mode, 0755u);
  EXPECT_EQ(files.files.at(kSide).bytes, old_exe);
  EXPECT_FALSE(files.files.contains(fresh));
  ASSERT_EQ(processes.started.size(), 1u);
}

// Bytes the disk has not confirmed may be lost with the power after the rename; that counts as a
// failed write, before any name changes.
TEST_F(PortableUpdate, RejectsAFailedFlushAsAFailedWrite) {
  files.flush_failure = "Input/output error";
  auto result = run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không thể ghi tệp Portable mới: Input/output error");
  EXPECT_EQ(files.files.at(kExe).bytes, old_exe);
  EXPECT_FALSE(files.files.contains(kSide));
  const auto fresh = written_new_file(files.log);
  EXPECT_FALSE(files.files.contains(fresh));
  EXPECT_TRUE(processes.started.empty());
  EXPECT_EQ(files.log.back(), "remove " + fresh);
}

// One run per executable: a run that meets another on the same executable, in this process or
// (through the lock beside it) in another, stops before the download and touches no file; a
// folder where the lock file cannot be made fails as one where the new file cannot be written.
TEST_F(PortableUpdate, RefusesARunWhileAnotherHoldsTheExecutable) {
  const std::string file_url = "https://files.example/update.bin";
  auto requested_file = [&] {
    return std::ranges::any_of(http.requests, [&](const auto& r) { return r.url == file_url; });
  };
  {
    auto other = mh::update::begin_portable_run(files);
    ASSERT_TRUE(other.has_value()) << other.error();
    auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Không thể cập nhật tệp Portable: một lần cập nhật khác đang thay thế tệp này.");
  }
  files.locked_elsewhere = {"/opt/mh/moonharbor.exe.lock"};
  auto elsewhere = run();
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error(), "Không thể cập nhật tệp Portable: một lần cập nhật khác đang thay thế tệp này.");
  files.locked_elsewhere.clear();
  files.lock_failure = "Read-only file system";
  auto unlockable = run();
  ASSERT_FALSE(unlockable.has_value());
  EXPECT_EQ(unlockable.error(), "Không thể ghi tệp Portable mới: Read-only file system");

  EXPECT_TRUE(files.log.empty());
  EXPECT_FALSE(requested_file());
  EXPECT_EQ(files.files.at(kExe).bytes, old_exe);
  EXPECT_TRUE(payloads("downloading").empty());

  // Once the other run has ended the executable is free again, in this process and outside it.
  files.lock_failure.reset();
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(files.files.at(kExe).bytes, new_exe);
  EXPECT_TRUE(files.locked->empty());
}

// Two runs never write the same new file, even one after the other in one process.
TEST_F(PortableUpdate, EachRunWritesANewFileOfItsOwn) {
  ASSERT_TRUE(run().has_value());
  const auto first = written_new_file(files.log);
  files.log.clear();
  files.files[kExe] = {old_exe, 0755};
  ASSERT_TRUE(run().has_value());
  const auto second = written_new_file(files.log);
  EXPECT_TRUE(first.starts_with(kNewFilePrefix)) << first;
  EXPECT_TRUE(second.starts_with(kNewFilePrefix)) << second;
  EXPECT_NE(first, second);
}

// A new file that cannot take the executable's place is a failed write: the old executable is
// back at its path, and neither the side file nor the new file stays, by either way of moving.
TEST_F(PortableUpdate, RollsBackWhenTheNewFileCannotTakeThePlace) {
  for (bool can_link : {false, true}) {
    SCOPED_TRACE(can_link ? "with links" : "without links");
    files.files = {{kExe, {old_exe, 0755}}};
    files.can_link = can_link;
    files.rename_failures_by_prefix = {{kNewFilePrefix, "Permission denied"}};
    processes.started.clear();
    auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Không thể ghi tệp Portable mới: Permission denied");
    EXPECT_EQ(files.files.at(kExe).bytes, old_exe);
    EXPECT_EQ(files.files.at(kExe).mode, 0755u);
    EXPECT_FALSE(files.files.contains(kSide));
    EXPECT_FALSE(has_new_file(files));
    EXPECT_TRUE(processes.started.empty());
  }
}

}  // namespace
