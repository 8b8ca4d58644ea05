// The portable swap ended by SIGKILL between any two of its steps, and in the middle of writing,
// over real files: whatever moment the process dies, the user's path must still hold a copy that
// starts. The old and the new executable are real programs, so "starts" means the system runs it.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "../support/fakes.h"
#include "../support/real_files.h"
#include "../support/temp_folder.h"
#include "lib/seams/files.h"
#include "lib/update/portable_swap.h"
#include "lib/update/side_file.h"

extern char** environ;

namespace {

using mh::test::Bytes;
using Hook = std::function<void(const std::string&)>;

// Real file services with the executable path in the test's folder and, when asked, without hard
// links (Windows, or a file system that has none). Each change is a named step, and the hook runs
// before it: that is where a child run is killed.
class SteppedFiles : public mh::test::FilesWithExecutable {
 public:
  SteppedFiles(std::filesystem::path exe, bool links, Hook before)
      : FilesWithExecutable(std::move(exe), links), before_(std::move(before)) {}

  std::expected<void, std::string> remove_file(const std::filesystem::path& p) override {
    before_("remove " + name(p));
    return FilesWithExecutable::remove_file(p);
  }
  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    before_("rename " + name(from) + " -> " + name(to));
    return FilesWithExecutable::rename_replacing(from, to);
  }
  std::expected<void, std::string> write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes,
                                              const mh::platform::WriteOptions& options) override {
    before_("write " + name(p));
    return FilesWithExecutable::write_file(p, bytes, options);
  }
  // Without links the link fails at once: no step, nothing to kill.
  std::expected<void, std::string> link_file(const std::filesystem::path& from,
                                             const std::filesystem::path& to) override {
    if (links()) before_("link " + name(from) + " -> " + name(to));
    return FilesWithExecutable::link_file(from, to);
  }

 private:
  static std::string name(const std::filesystem::path& p) { return p.filename().string(); }
  Hook before_;
};

class SteppedShell : public mh::test::FakeShell {
 public:
  explicit SteppedShell(Hook before) : before_(std::move(before)) {}
  void emit_event(const std::string& name, const nlohmann::json& payload) override {
    before_("event " + payload.at("state").get<std::string>());
    FakeShell::emit_event(name, payload);
  }
  bool exit(int code) override {
    before_("exit");
    return FakeShell::exit(code);
  }

 private:
  Hook before_;
};

class SteppedProcesses : public mh::test::FakeProcesses {
 public:
  explicit SteppedProcesses(Hook before) : before_(std::move(before)) {}
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override {
    before_("start " + program.filename().string());
    return FakeProcesses::start_detached(program, args);
  }

 private:
  Hook before_;
};

// One swap from beginning to end: the swap itself, then the exit the 80 ms timer would run.
// Returns whether the swap succeeded.
bool run_swap(const std::filesystem::path& exe, bool links, const Bytes& file, const Hook& before) {
  SteppedFiles files(exe, links, before);
  SteppedShell shell(before);
  SteppedProcesses processes(before);
  std::function<void()> exit_later;
  mh::update::SwapServices services{[&](auto, auto action) {
                                      before("schedule the exit");
                                      exit_later = std::move(action);
                                    },
                                    [](int) {}};
  auto run = mh::update::begin_portable_run(files);
  bool swapped = run && mh::update::swap_portable_executable(files, processes, shell, *run, file, services).has_value();
  if (exit_later) exit_later();
  return swapped;
}

// Where a child run dies: just before its step number `step`, or, with `write_limit`, inside
// that step (a write) once that many bytes of the file are on disk.
struct KillPoint {
  std::size_t step;
  std::optional<rlim_t> write_limit;
};

struct Outcome {
  int signal = 0;  // what ended the child; 0 when it ran through
  std::string path, side;
  bool starts = false;
  std::vector<std::string> other_entries;
};

// A real program, made at least the minimum update size with bytes after its image that the
// loader ignores; `fill` tells the old and the new copy apart.
Bytes program_copy(std::size_t size, std::uint8_t fill) {
  auto program = mh::platform::system_file_system().read_file("/bin/true").value();
  program.resize(std::max(size, program.size()), fill);
  return program;
}

bool starts(const std::filesystem::path& exe) {
  pid_t pid = 0;
  std::string program = exe.string();
  char* argv[] = {program.data(), nullptr};
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class KilledSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = mh::platform::system_file_system().read_file("/bin/true");
    if (!probe || probe->size() < 4 ||
        !std::equal(mh::update::kExecutableMagic.begin(), mh::update::kExecutableMagic.end(), probe->begin()))
      GTEST_SKIP() << "no /bin/true of this system's executable format to copy";
  }

  // The steps of an undisturbed run, in their order, learned from a run in this process.
  std::vector<std::string> steps() {
    mh::test::TempFolder folder;
    auto exe = prepare(folder.path());
    std::vector<std::string> names;
    EXPECT_TRUE(run_swap(exe, links_, new_exe_, [&](const std::string& step) { names.push_back(step); }));
    return names;
  }

  // A copy in a fresh folder with a side file left by an earlier update; the child swaps it and
  // dies at the point; then the folder is read as the next start would find it.
  Outcome run_to(const KillPoint& point) {
    mh::test::TempFolder folder;
    auto exe = prepare(folder.path());
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      std::size_t index = 0;
      bool swapped = run_swap(exe, links_, new_exe_, [&](const std::string&) {
        if (index++ != point.step) return;
        if (!point.write_limit) ::raise(SIGKILL);
        // The system stops the write that crosses the limit with SIGXFSZ, which ends the process.
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit{*point.write_limit, *point.write_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      });
      ::_exit(swapped ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the swap failed without being disturbed";
    }
    outcome.path = describe(exe);
    outcome.side = describe(mh::update::side_file_path(exe));
    // A copy cut short in its padding may still run, so only a complete old or new copy counts.
    outcome.starts = (outcome.path == "old version" || outcome.path == "new version") && starts(exe);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      auto name = entry.path().filename();
      // The lock file stays by design: it holds nothing but its lock.
      if (name != exe.filename() && name != mh::update::side_file_path(exe).filename() &&
          name != mh::update::lock_file_path(exe).filename()) {
        outcome.other_entries.push_back(name.string() + ": " + describe(entry.path()));
      }
    }
    return outcome;
  }

  std::filesystem::path prepare(const std::filesystem::path& folder) {
    auto exe = folder / "moonharbor";
    mh::test::write_bytes(exe, old_exe_);
    ::chmod(exe.c_str(), 0750);
    mh::test::write_bytes(mh::update::side_file_path(exe), mh::test::bytes_of("older still"));
    return exe;
  }

  std::string describe(const std::filesystem::path& p) const {
    auto bytes = mh::platform::system_file_system().read_file(p);
    if (!bytes) return "absent";
    if (*bytes == old_exe_) return "old version";
    if (*bytes == new_exe_) return "new version";
    if (*bytes == mh::test::bytes_of("older still")) return "earlier side file";
    return std::to_string(bytes->size()) + " bytes, incomplete";
  }

  // Every point between two steps, and inside each write at a few places.
  std::vector<std::pair<std::string, KillPoint>> kill_points(const std::vector<std::string>& names) const {
    std::vector<std::pair<std::string, KillPoint>> points;
    for (std::size_t i = 0; i <= names.size(); ++i) {
      points.push_back({i < names.size() ? "before " + names[i] : "after the exit", {i, std::nullopt}});
      if (i == names.size() || !names[i].starts_with("write ")) continue;
      for (rlim_t at : {rlim_t{0}, rlim_t{1}, rlim_t{65536}, rlim_t{new_exe_.size() / 2}, rlim_t{new_exe_.size() - 1}})
        points.push_back({"in " + names[i] + " at " + std::to_string(at) + " bytes", {i, at}});
    }
    return points;
  }

  // Beside the executable, only the side file and the new file may be left: start-up deletes both.
  static void expect_only_names_the_next_start_deletes(const std::string& label, const Outcome& o) {
    auto new_file = mh::update::new_file_path("moonharbor", "").string();
    for (const auto& entry : o.other_entries) EXPECT_TRUE(entry.starts_with(new_file)) << label << ": " << entry;
  }

  static void print(const std::string& point, const Outcome& o) {
    std::string others;
    for (const auto& e : o.other_entries) others += (others.empty() ? "" : ", ") + e;
    std::printf("%-48s | path: %-24s | side file: %-24s | other: %-30s | next start: %s\n", point.c_str(),
                o.path.c_str(), o.side.c_str(), others.empty() ? "-" : others.c_str(), o.starts ? "works" : "BROKEN");
  }

  bool links_ = true;
  Bytes old_exe_ = program_copy(1'200'000, 'o');
  Bytes new_exe_ = program_copy(1'000'000, 'n');
};

// Broken if any moment of the swap can leave the user without a copy that starts.
TEST_F(KilledSwap, EveryPointLeavesACopyThatStarts) {
  auto names = steps();
  ASSERT_FALSE(names.empty());
  for (const auto& [label, point] : kill_points(names)) {
    auto outcome = run_to(point);
    print(label, outcome);
    int expected_signal = point.write_limit ? SIGXFSZ : point.step < names.size() ? SIGKILL : 0;
    EXPECT_EQ(outcome.signal, expected_signal) << label;
    EXPECT_TRUE(outcome.starts) << label << ": the path holds " << outcome.path;
    expect_only_names_the_next_start_deletes(label, outcome);
    if (point.step == names.size()) {
      EXPECT_EQ(outcome.path, "new version");
      EXPECT_EQ(outcome.side, "old version");
      EXPECT_TRUE(outcome.other_entries.empty());
    }
  }
}

// Where the running file cannot take a second name, it is renamed aside and the new file follows
// at once. Broken if the path stood empty anywhere but between those two renames, or if at that
// point the complete old and new files were not both at hand beside it.
TEST_F(KilledSwap, WithoutLinksThePathIsEmptyOnlyBetweenTwoRenames) {
  links_ = false;
  auto names = steps();
  ASSERT_FALSE(names.empty());
  for (const auto& [label, point] : kill_points(names)) {
    auto outcome = run_to(point);
    print(label, outcome);
    expect_only_names_the_next_start_deletes(label, outcome);
    if (label.starts_with("before rename moonharbor.exe.new-") && label.ends_with(" -> moonharbor")) {
      EXPECT_EQ(outcome.path, "absent");
      EXPECT_EQ(outcome.side, "old version");
      ASSERT_EQ(outcome.other_entries.size(), 1u);
      EXPECT_TRUE(outcome.other_entries[0].starts_with("moonharbor.exe.new-")) << outcome.other_entries[0];
      EXPECT_TRUE(outcome.other_entries[0].ends_with(": new version")) << outcome.other_entries[0];
      continue;
    }
    EXPECT_TRUE(outcome.starts) << label << ": the path holds " << outcome.path;
  }
}

}  // namespace
