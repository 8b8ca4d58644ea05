#include "lib/update/installer_handoff.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/fakes.h"
#include "../support/real_files.h"
#include "../support/temp_folder.h"

namespace {

using mh::update::Installer;
using mh::update::InstallerKind;
using mh::update::SystemInstallerHandoff;

// The installer must run in passive update mode, from the file just written.
TEST(InstallerCommand, StartsAnMsiThroughMsiexecAndAnExecutableDirectly) {
  auto msi = mh::update::installer_command({InstallerKind::Msi, {}, "installer.msi"}, "/tmp/u/installer.msi");
  EXPECT_EQ(msi.program, "msiexec.exe");
  EXPECT_EQ(msi.args, (std::vector<std::string>{"/i", "/tmp/u/installer.msi", "/passive", "MOONHARBOR_UPDATE=1",
                                                "MOONHARBOR_RELAUNCH=1"}));
  auto exe = mh::update::installer_command({InstallerKind::Exe, {}, "setup.exe"}, "/tmp/u/setup.exe");
  EXPECT_EQ(exe.program, "/tmp/u/setup.exe");
  EXPECT_EQ(exe.args, (std::vector<std::string>{"/passive", "/update"}));
}

// A package handed to the wrong program, or to one found through the working folder, installs
// nothing or something else.
TEST(AptInstallCommand, NeedsPkexecAndAptGetOnTheSearchPath) {
  mh::test::FakeFileSystem files;
  files.files["/usr/bin/pkexec"] = {};
  files.files["/usr/bin/apt-get"] = {};
  files.files["/opt/only/apt-get"] = {};
  files.files["bin/pkexec"] = {};
  struct Case {
    const char* search_path;
    std::optional<std::vector<std::string>> command;  // program, then its arguments
  };
  const std::vector<std::string> both = {"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes",
                                         "/tmp/u/installer.deb"};
  const Case cases[] = {
      {"/usr/local/bin:/usr/bin:/bin", both},
      {"/opt/only", std::nullopt},  // apt-get without pkexec
      {"/opt/only:/usr/bin", std::vector<std::string>{"/usr/bin/pkexec", "/opt/only/apt-get", "install", "--yes",
                                                      "/tmp/u/installer.deb"}},  // the first of each
      {"bin:/opt/only", std::nullopt},                                           // a relative folder does not count
      {"::/usr/bin:", both},                                                     // empty entries are skipped
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto command = mh::update::apt_install_command("/tmp/u/installer.deb", c.search_path, files);
    ASSERT_EQ(command.has_value(), c.command.has_value()) << c.search_path;
    if (!command) continue;
    std::vector<std::string> got = {command->program.string()};
    got.insert(got.end(), command->args.begin(), command->args.end());
    EXPECT_EQ(got, *c.command) << c.search_path;
  }
}

// The desktop's handler is given the file by its address; a path with other bytes must still name it.
TEST(FileUri, EncodesEverythingButUnreservedCharactersAndSlashes) {
  EXPECT_EQ(mh::update::file_uri("/tmp/moonharbor-update-0a/installer.deb"),
            "file:///tmp/moonharbor-update-0a/installer.deb");
  EXPECT_EQ(mh::update::file_uri("/home/an na/t%mp/#1?x"), "file:///home/an%20na/t%25mp/%231%3Fx");
  EXPECT_EQ(mh::update::file_uri("/tmp/\xC3\xA9t\xC3\xA9"), "file:///tmp/%C3%A9t%C3%A9");
}

// Two hand-offs must never share a folder: each run gets a new, empty one.
TEST(MakeTemporaryFolder, MakesANewFolderEachTimeAndReportsFailure) {
  mh::test::TempFolder root;
  auto a = mh::update::make_temporary_folder(root.path());
  auto b = mh::update::make_temporary_folder(root.path());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::filesystem::is_directory(*a));
  EXPECT_EQ(a->parent_path(), root.path());
  auto missing = mh::update::make_temporary_folder(root.path() / "missing" / "deeper");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "failed to create temporary directory");
}

// TMPDIR set for one scope, as the user's environment may have it.
class TemporaryFolderVariable {
 public:
  explicit TemporaryFolderVariable(const std::string& value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~TemporaryFolderVariable() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

// When the system cannot name its temporary folder the page must read the hand-off's own text,
// not a file-system exception turned into "Command ... failed".
TEST(MakeSystemTemporaryFolder, UsesTheSystemsFolderAndSaysSoWhenThereIsNone) {
  mh::test::TempFolder root;
  {
    TemporaryFolderVariable tmpdir(root.path().string());
    auto made = mh::update::make_system_temporary_folder();
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(made->parent_path(), root.path());
  }
  mh::test::write_text(root / "a-file", "x");
  for (const auto& value : {(root / "a-file").string(), (root / "missing").string()}) {
    SCOPED_TRACE(value);
    TemporaryFolderVariable tmpdir(value);
    auto made = mh::update::make_system_temporary_folder();
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "failed to create temporary directory");

    mh::test::FakeFileSystem files;
    mh::test::FakeProcesses processes;
    mh::test::FakeShell shell;
    mh::test::FakeOpener opener;
    SystemInstallerHandoff::Options options;  // the production folder
    options.end_process = [](int code) {
      ADD_FAILURE() << "the process would have ended";
      throw mh::test::ProcessEnded{code};
    };
    SystemInstallerHandoff handoff(files, processes, shell, opener, options);
    EXPECT_EQ(handoff.hand_off({InstallerKind::Exe, mh::test::bytes_of("MZ"), "setup.exe"}),
              "failed to create temporary directory");
    EXPECT_TRUE(processes.started.empty());
  }
}

// Over real files: the installer written is a program the system can start, and a hand-off that
// fails removes what it wrote and its folder, whether the write broke off or the start failed.
TEST(SystemHandoffFiles, WritesAnExecutableAndLeavesNothingWhenItFails) {
  mh::test::TempFolder root;
  mh::test::FilesWithExecutable files(root / "moonharbor");
  mh::test::FakeShell shell;
  mh::test::FakeOpener opener;
  struct Case {
    const char* what;
    std::optional<std::string> write_failure, start_failure;
  } cases[] = {
      {"handed off", std::nullopt, std::nullopt},
      {"the write broke off", "No space left on device", std::nullopt},
      {"the installer did not start", std::nullopt, "Exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mh::test::FakeProcesses processes;
    processes.failure = c.start_failure;
    files.write_failure = c.write_failure;
    std::filesystem::path folder;
    SystemInstallerHandoff::Options options;
    options.make_folder = [&] {
      auto made = mh::update::make_temporary_folder(root.path());
      if (made) folder = *made;
      return made;
    };
    options.exit_grace = std::chrono::milliseconds(0);
    int ended = 0;
    options.end_process = [&](int code) {
      ++ended;
      throw mh::test::ProcessEnded{code};
    };
    SystemInstallerHandoff handoff(files, processes, shell, opener, options);
    std::string cause;
    try {
      cause = handoff.hand_off({InstallerKind::Exe, mh::test::Bytes(100'000, 0x4D), "setup.exe"});
    } catch (const mh::test::ProcessEnded&) {
    }
    ASSERT_FALSE(folder.empty());
    if (!c.write_failure && !c.start_failure) {
      EXPECT_EQ(ended, 1) << cause;
      struct stat st{};
      ASSERT_EQ(::stat((folder / "setup.exe").c_str(), &st), 0);
      EXPECT_NE(st.st_mode & S_IXUSR, 0u);
      ASSERT_EQ(processes.started.size(), 1u);
      EXPECT_EQ(processes.started[0].program, folder / "setup.exe");
    } else {
      EXPECT_EQ(cause, c.write_failure ? *c.write_failure : *c.start_failure);
      EXPECT_EQ(ended, 0);
      EXPECT_FALSE(std::filesystem::exists(folder));
    }
  }
}

class SystemHandoff : public ::testing::Test {
 protected:
  SystemInstallerHandoff make(std::expected<std::filesystem::path, std::string> folder,
                              std::string search_path = "/usr/bin") {
    SystemInstallerHandoff::Options options;
    options.make_folder = [folder] { return folder; };
    options.exit_grace = std::chrono::milliseconds(0);
    options.end_process = [this](int code) {
      ended_.push_back(code);
      throw mh::test::ProcessEnded{code};
    };
    options.search_path = [search_path] { return search_path; };
    return SystemInstallerHandoff(files_, processes_, shell_, opener_, options);
  }
  mh::test::FakeFileSystem files_;
  mh::test::FakeProcesses processes_;
  mh::test::FakeShell shell_;
  mh::test::FakeOpener opener_;
  std::vector<int> ended_;
  Installer installer_{InstallerKind::Exe, mh::test::bytes_of("MZ installer"), "setup.exe"};
};

// Written, started, and this process ended: the installer must be free to replace our files.
TEST_F(SystemHandoff, WritesStartsAndEndsTheProcess) {
  auto handoff = make(std::filesystem::path("/tmp/mh-update-1"));
  EXPECT_THROW(handoff.hand_off(installer_), mh::test::ProcessEnded);
  EXPECT_EQ(files_.files.at("/tmp/mh-update-1/setup.exe").bytes, installer_.bytes);
  ASSERT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(processes_.started[0].program, "/tmp/mh-update-1/setup.exe");
  EXPECT_EQ(shell_.exits, std::vector<int>{0});
  EXPECT_EQ(ended_, std::vector<int>{0});
}

// A Debian package goes to apt-get through pkexec where both are present, and the hand-off waits
// for it: the window stays while the package installs, then the installed version starts in this
// one's place and this process ends. Without them the package goes to the desktop's handler for
// the file, and this process ends as for any installer.
TEST_F(SystemHandoff, WaitsForAptGetThenStartsTheInstalledVersion) {
  const Installer package{InstallerKind::Deb, mh::test::bytes_of("!<arch>\ndebian-binary"), "installer.deb"};
  files_.files["/usr/bin/pkexec"] = {};
  files_.files["/usr/bin/apt-get"] = {};
  files_.exe = std::filesystem::path("/usr/bin/moonharbor");
  // What the process had done when apt-get ran: nothing may end it or start a successor before.
  std::size_t exits_during_run = 9, starts_during_run = 9;
  bool package_there_during_run = false;
  processes_.on_run = [&] {
    exits_during_run = shell_.exits.size();
    starts_during_run = processes_.started.size();
    package_there_during_run = files_.files.contains("/tmp/mh-update-1/installer.deb");
  };
  EXPECT_THROW(make(std::filesystem::path("/tmp/mh-update-1")).hand_off(package), mh::test::ProcessEnded);
  EXPECT_TRUE(package_there_during_run);
  EXPECT_FALSE(files_.files.contains("/tmp/mh-update-1/installer.deb"));  // apt-get is done with it
  ASSERT_EQ(processes_.waited.size(), 1u);
  EXPECT_EQ(processes_.waited[0].program, "/usr/bin/pkexec");
  EXPECT_EQ(processes_.waited[0].args,
            (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes", "/tmp/mh-update-1/installer.deb"}));
  EXPECT_EQ(exits_during_run, 0u);
  EXPECT_EQ(starts_during_run, 0u);
  ASSERT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(processes_.started[0].program, "/usr/bin/moonharbor");
  EXPECT_TRUE(processes_.started[0].args.empty());
  EXPECT_EQ(shell_.instance_calls, std::vector<std::string>{"release"});
  EXPECT_EQ(shell_.states(), std::vector<std::string>{"restarting"});
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_EQ(shell_.exits, std::vector<int>{0});
  EXPECT_EQ(ended_, std::vector<int>{0});

  EXPECT_THROW(make(std::filesystem::path("/tmp/mh-update-2"), "/opt/none").hand_off(package), mh::test::ProcessEnded);
  EXPECT_EQ(processes_.waited.size(), 1u);
  EXPECT_EQ(opener_.opened, std::vector<std::string>{"file:///tmp/mh-update-2/installer.deb"});
  EXPECT_EQ(ended_, (std::vector<int>{0, 0}));

  // No handler for the file: the desktop's text, and this process keeps running.
  opener_.failure = "No application is registered as handling this file";
  EXPECT_EQ(make(std::filesystem::path("/tmp/mh-update-3"), "/opt/none").hand_off(package),
            "No application is registered as handling this file");
  EXPECT_EQ(ended_.size(), 2u);
}

// A package install that did not succeed is the hand-off's failure, told to the page: the window
// stays with this version running, and no successor is started.
TEST_F(SystemHandoff, ReportsAFailedPackageInstallAndKeepsRunning) {
  const Installer package{InstallerKind::Deb, mh::test::bytes_of("!<arch>\ndebian-binary"), "installer.deb"};
  files_.files["/usr/bin/pkexec"] = {};
  files_.files["/usr/bin/apt-get"] = {};
  struct Case {
    int status;
    std::optional<std::string> run_failure;
    std::optional<std::string> start_failure;  // of the installed version
    std::string cause;
    std::vector<std::string> instance_calls;
  } cases[] = {
      {126, std::nullopt, std::nullopt, "Chưa được cấp quyền quản trị để cài gói cập nhật (pkexec: 126).", {}},
      {127, std::nullopt, std::nullopt, "Chưa được cấp quyền quản trị để cài gói cập nhật (pkexec: 127).", {}},
      {100, std::nullopt, std::nullopt, "Trình cài gói apt-get kết thúc với mã lỗi 100.", {}},
      {0, std::string("Permission denied"), std::nullopt, "Permission denied", {}},
      {0,
       std::nullopt,
       std::string("No such file or directory"),
       "Đã cài bản mới nhưng không thể tự mở lại ứng dụng: No such file or directory",
       {"release", "reclaim"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    processes_.exit_status = c.status;
    processes_.run_failure = c.run_failure;
    processes_.failure = c.start_failure;
    shell_.instance_calls.clear();
    const std::filesystem::path folder = "/tmp/mh-update-" + std::to_string(++n);
    EXPECT_EQ(make(folder).hand_off(package), c.cause) << c.status;
    EXPECT_EQ(shell_.instance_calls, c.instance_calls) << c.cause;
    EXPECT_FALSE(files_.files.contains(folder / "installer.deb")) << c.cause;
  }
  EXPECT_TRUE(shell_.exits.empty());
  EXPECT_TRUE(ended_.empty());
}

// A name carrying folders must not let the installer be written outside the new folder.
TEST_F(SystemHandoff, KeepsTheInstallerInsideItsFolder) {
  installer_.file_name = "../../etc/setup.exe";
  auto handoff = make(std::filesystem::path("/tmp/mh-update-1"));
  EXPECT_THROW(handoff.hand_off(installer_), mh::test::ProcessEnded);
  EXPECT_TRUE(files_.files.contains("/tmp/mh-update-1/setup.exe"));
  EXPECT_EQ(files_.files.size(), 1u);
}

// Any failure before the start must leave this process running and say why.
TEST_F(SystemHandoff, ReportsFailuresWithoutEndingTheProcess) {
  {
    auto handoff = make(std::unexpected(std::string("failed to create temporary directory")));
    EXPECT_EQ(handoff.hand_off(installer_), "failed to create temporary directory");
  }
  {
    files_.write_failure = "No space left on device";
    auto handoff = make(std::filesystem::path("/tmp/mh-update-2"));
    EXPECT_EQ(handoff.hand_off(installer_), "No space left on device");
    files_.write_failure.reset();
  }
  {
    processes_.failure = "Exec format error";
    auto handoff = make(std::filesystem::path("/tmp/mh-update-3"));
    EXPECT_EQ(handoff.hand_off(installer_), "Exec format error");
  }
  EXPECT_TRUE(shell_.exits.empty());
  EXPECT_TRUE(ended_.empty());
}

}  // namespace
