/*
 * Stands in for the outside world behind a commands::AppContext, so a test can run code against it
 * and then read which effects were asked for. The shell and opener append under their own public
 * mutex, and navigations and opens also notify a condition variable, which lets a test thread
 * block in wait_until until an action from another thread has landed. The file, process and HTTP
 * doubles answer with errors and count attempted changes, starts and requests in atomics that need
 * no lock. FakeContext owns the doubles and passes them to ctx.
 */
#pragma once
// A whole application handle for tests: a shell and URL opener that record what reaches them
// (and from which thread), inert files, processes and HTTP that record any use, an unmarked
// package, a default manifest and a real async run time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/commands/app_context.h"
#include "lib/manifest/app_manifest.h"
#include "lib/runtime/async_runtime.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/package_marker.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/url_opener.h"

namespace mh::testing {

// Waits up to a generous bound for `done` under `mutex`; false means the action never came.
template <typename Pred>
bool wait_until(std::mutex& mutex, std::condition_variable& changed, Pred done) {
  // wait_for tests done with the mutex held and releases it while sleeping, so done may read the
  // guarded fields directly but must not lock the same mutex. An action that landed before the
  // call is seen at once, because done is tested before the first sleep.
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds{10}, done);
}

class RecordingShell : public platform::Shell {
 public:
  void navigate_main_window(const std::string& url) override {
    std::lock_guard lock(mutex);
    navigations.push_back(url);
    thread = std::this_thread::get_id();
    changed.notify_all();
  }
  // Unlike a navigation, an event wakes no waiter and its payload is dropped, so a wait_until on
  // events may sit out the full bound although the name was recorded.
  void emit_event(const std::string& name, const nlohmann::json&) override {
    std::lock_guard lock(mutex);
    events.push_back(name);
  }
  bool exit(int) override { return true; }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> navigations;
  std::vector<std::string> events;
  std::thread::id thread;
};

class RecordingOpener : public platform::UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& uri) override {
    std::lock_guard lock(mutex);
    opened.push_back(uri);
    thread = std::this_thread::get_id();
    changed.notify_all();
    // The address is recorded before the failure is returned, so a refused open still shows up in
    // opened.
    if (failure) return std::unexpected(*failure);
    return {};
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> opened;
  std::thread::id thread;
  std::optional<std::string> failure;
};

class InertFileSystem : public platform::FileSystem {
 public:
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return std::unexpected(std::string("no executable in this test"));
  }
  bool exists(const std::filesystem::path&) const override { return false; }
  bool is_regular_file(const std::filesystem::path&) const override { return false; }
  std::expected<void, std::string> remove_file(const std::filesystem::path&) override { return refuse(); }
  std::expected<void, std::string> rename_replacing(const std::filesystem::path&,
                                                    const std::filesystem::path&) override {
    return refuse();
  }
  std::expected<void, std::string> write_file(const std::filesystem::path&, std::span<const std::uint8_t>,
                                              const mh::platform::WriteOptions&) override {
    return refuse();
  }
  std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path&) const override {
    return std::unexpected(std::string("no files in this test"));
  }
  std::atomic<int> changes{0};

 private:
  // Shared by the three changing operations; read_file builds its own error, so changes stays at 0
  // however often files are looked up.
  std::expected<void, std::string> refuse() {
    ++changes;
    return std::unexpected(std::string("no files in this test"));
  }
};

class InertProcesses : public platform::Processes {
 public:
  std::expected<void, std::string> start_detached(const std::filesystem::path&,
                                                  const std::vector<std::string>&) override {
    ++started;
    return std::unexpected(std::string("no processes in this test"));
  }
  std::atomic<int> started{0};
};

class InertHttp : public platform::HttpClient {
 public:
  std::expected<platform::HttpHead, std::string> get(const platform::HttpRequest&, const platform::HttpHeadHandler&,
                                                     const platform::HttpChunkHandler&) override {
    ++requests;
    return std::unexpected(std::string("no network in this test"));
  }
  std::atomic<int> requests{0};
};

class UnmarkedPackage : public platform::PackageMarker {
 public:
  platform::PackageType package_type() const override { return platform::PackageType::Unknown; }
};

struct FakeContext {
  RecordingShell shell;
  RecordingOpener opener;
  InertFileSystem files;
  InertProcesses processes;
  InertHttp http;
  UnmarkedPackage package_marker;
  manifest::AppManifest manifest;
  runtime::AsyncRuntime async{2};
  // Members are built in declaration order and destroyed in reverse, so ctx comes last: what it is
  // given exists first, and the run time is destroyed while the recorders still exist.
  commands::AppContext ctx{shell, opener, files, processes, http, package_marker, manifest, async};
};

}  // namespace mh::testing
