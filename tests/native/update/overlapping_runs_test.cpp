// Two whole portable update runs over the same real executable at the same time: two clicks in
// one client, and two copies of the client. The second run must stop with its text and touch no
// file while the first swaps; the first must install its file whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "../support/executables.h"
#include "../support/real_files.h"
#include "lib/update/perform.h"
#include "lib/update/portable_swap.h"
#include "lib/update/side_file.h"
#include "update_run.h"

namespace {

using mh::test::Bytes;

constexpr const char* kFileUrl = "https://files.example/update.bin";
constexpr const char* kInProgress = "Không thể cập nhật tệp Portable: một lần cập nhật khác đang thay thế tệp này.";

// The gateway's answers, with the file's download held at its first part until released.
class HeldDownload : public mh::test::FakeHttp {
 public:
  std::function<void()> on_file;  // runs inside the download, before the body
  std::expected<mh::platform::HttpHead, std::string> get(const mh::platform::HttpRequest& request,
                                                         const mh::platform::HttpHeadHandler& on_head,
                                                         const mh::platform::HttpChunkHandler& on_chunk) override {
    if (request.url == kFileUrl && on_file) on_file();
    return FakeHttp::get(request, on_head, on_chunk);
  }
};

// Real files, with every change recorded: the second run must not make any.
class RecordedFiles : public mh::test::FilesWithExecutable {
 public:
  using FilesWithExecutable::FilesWithExecutable;
  std::vector<std::string> changes;
  std::expected<void, std::string> remove_file(const std::filesystem::path& p) override {
    changes.push_back("remove " + p.filename().string());
    return FilesWithExecutable::remove_file(p);
  }
  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    changes.push_back("rename " + from.filename().string());
    return FilesWithExecutable::rename_replacing(from, to);
  }
  std::expected<void, std::string> write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes,
                                              const mh::platform::WriteOptions& options) override {
    changes.push_back("write " + p.filename().string());
    return FilesWithExecutable::write_file(p, bytes, options);
  }
  std::expected<void, std::string> link_file(const std::filesystem::path& from,
                                             const std::filesystem::path& to) override {
    changes.push_back("link " + to.filename().string());
    return FilesWithExecutable::link_file(from, to);
  }
  std::expected<std::unique_ptr<mh::platform::FileLock>, std::string> try_lock_file(
      const std::filesystem::path& p) override {
    changes.push_back("lock " + p.filename().string());
    return FilesWithExecutable::try_lock_file(p);
  }
};

// One run's world: the real files of `exe`, the gateway offering `file`, everything else faked.
struct UpdateWorld {
  UpdateWorld(const std::filesystem::path& exe, const Bytes& file) : files(exe) {
    manifest.identity.version = "1.1.3";
    manifest.update.public_key = signer.public_key();
    manifest.official_origins = {mh::test::kGateway};
    http.responses[mh::test::kManifestUrl] = mh::test::body_response(mh::test::bytes_of(nlohmann::json{
        {"version", "1.2.0"},
        {"platforms", {{"linux-x86_64-portable", {{"url", kFileUrl}, {"signature", signer.sign(file)}}}}}}
                                                                                            .dump()));
    http.responses[kFileUrl] = mh::test::body_response(file);
  }
  std::expected<nlohmann::json, std::string> perform() {
    mh::update::UpdateRunOptions options;
    options.run_later = [](std::chrono::milliseconds, std::function<void()>) {};
    options.end_process = [](int) {};
    return mh::update::perform_desktop_update(seams, manifest, mh::test::kGateway, options);
  }

  mh::test::TestSigner& signer = mh::test::TestSigner::shared();
  RecordedFiles files;
  HeldDownload http;
  mh::test::FakeShell shell;
  mh::test::FakeOpener opener;
  mh::test::FakeProcesses processes;
  mh::test::FakeMarker marker;
  mh::manifest::AppManifest manifest;
  mh::update::UpdateSeams seams{shell, opener, files, processes, http, marker};
};

class OverlappingRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    mh::test::write_bytes(exe_, old_exe_);
    ::chmod(exe_.c_str(), 0755);
  }

  // What the folder holds besides the executable, its side file and the lock file.
  std::vector<std::string> other_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      auto name = entry.path().filename();
      if (name != exe_.filename() && name != mh::update::side_file_path(exe_).filename() &&
          name != mh::update::lock_file_path(exe_).filename())
        names.push_back(name.string());
    }
    return names;
  }

  mh::test::TempFolder folder_;
  std::filesystem::path exe_ = folder_ / "moonharbor";
  Bytes old_exe_ = mh::test::native_executable(300'000, 0x11);
  Bytes first_new_ = mh::test::native_executable(1'200'000, 0x22);
  Bytes second_new_ = mh::test::native_executable(900'000, 0x33);
};

// Two update clicks in one client: the second run starts while the first downloads.
TEST_F(OverlappingRuns, InOneProcessTheSecondStopsAndTouchesNoFile) {
  UpdateWorld first(exe_, first_new_), second(exe_, second_new_);
  std::promise<void> downloading, release;
  auto released = release.get_future().share();
  first.http.on_file = [&] {
    downloading.set_value();
    released.wait();
  };
  auto first_result = std::async(std::launch::async, [&] { return first.perform(); });
  downloading.get_future().wait();

  auto second_result = second.perform();
  release.set_value();
  auto first_outcome = first_result.get();

  ASSERT_FALSE(second_result.has_value());
  EXPECT_EQ(second_result.error(), kInProgress);
  EXPECT_TRUE(second.files.changes.empty()) << second.files.changes.front();
  EXPECT_TRUE(second.processes.started.empty());

  ASSERT_TRUE(first_outcome.has_value()) << first_outcome.error();
  EXPECT_EQ(mh::test::read_bytes(exe_), first_new_);
  EXPECT_EQ(mh::test::read_bytes(mh::update::side_file_path(exe_)), old_exe_);
  EXPECT_TRUE(other_entries().empty());

  // With the first run over, the next one may swap.
  UpdateWorld third(exe_, second_new_);
  ASSERT_TRUE(third.perform().has_value());
  EXPECT_EQ(mh::test::read_bytes(exe_), second_new_);
}

// Two copies of the client: a second process runs while the first holds the executable.
TEST_F(OverlappingRuns, AnotherProcessCannotSwapWhileOneHoldsTheExecutable) {
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    UpdateWorld first(exe_, first_new_);
    first.http.on_file = [&] {
      char byte = 'd';
      (void)!::write(to_parent[1], &byte, 1);  // downloading
      (void)!::read(to_child[0], &byte, 1);    // until the parent has run
    };
    ::_exit(first.perform().has_value() ? 0 : 3);
  }
  char byte = 0;
  ASSERT_EQ(::read(to_parent[0], &byte, 1), 1) << "the first copy never reached its download";

  UpdateWorld second(exe_, second_new_);
  auto refused = second.perform();
  (void)!::write(to_child[1], &byte, 1);
  int status = 0;
  ::waitpid(child, &status, 0);

  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kInProgress);
  EXPECT_EQ(second.files.changes, std::vector<std::string>{"lock moonharbor.exe.lock"});
  EXPECT_TRUE(second.processes.started.empty());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the first copy's swap failed";
  EXPECT_EQ(mh::test::read_bytes(exe_), first_new_);
  EXPECT_EQ(mh::test::read_bytes(mh::update::side_file_path(exe_)), old_exe_);
  EXPECT_TRUE(other_entries().empty());
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

}  // namespace
