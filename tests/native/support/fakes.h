#pragma once
// One fake per seam, for every test: each records what the code under test asked of it and
// answers as the test set it up. Every one may be called from any thread, as the seams it stands
// for may; a test reads the records once the calls are over (or under the fake's mutex).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bytes.h"
#include "lib/seams/files.h"
#include "lib/seams/http.h"
#include "lib/seams/package_marker.h"
#include "lib/seams/process.h"
#include "lib/seams/shell.h"
#include "lib/seams/url_opener.h"

namespace mh::test {

// Waits up to a generous bound for `done` under `mutex`; false means the action never came.
template <typename Pred>
bool wait_until(std::mutex& mutex, std::condition_variable& changed, Pred done) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds{10}, done);
}

// An action a fake run-later kept, with the delay it was asked for.
struct Delayed {
  std::chrono::milliseconds delay;
  std::function<void()> action;
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

class FakeShell : public platform::Shell {
 public:
  void navigate_main_window(const std::string& url) override {
    std::lock_guard lock(mutex);
    navigations.push_back(url);
    thread = std::this_thread::get_id();
    changed.notify_all();
  }
  void emit_event(const std::string& name, const nlohmann::json& payload) override {
    if (throw_on_emit) throw std::runtime_error("no page listens");
    std::lock_guard lock(mutex);
    events.push_back({name, payload});
  }
  bool exit(int code) override {
    std::lock_guard lock(mutex);
    exits.push_back(code);
    return exit_delivered;
  }
  void release_instance() override { instance_call("release"); }
  void reclaim_instance() override { instance_call("reclaim"); }

  // The "state" of every progress event, in order.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.payload.at("state").get<std::string>());
    return out;
  }

  std::mutex mutex;
  std::condition_variable changed;  // notified on each navigation
  std::vector<std::string> navigations;
  std::thread::id thread;  // of the last navigation
  std::vector<Event> events;
  bool throw_on_emit = false;
  std::vector<int> exits;
  bool exit_delivered = true;  // false: no loop runs, so the caller must end the process itself
  // "release" and "reclaim" of the single-instance claim, in order; the hook sees each as it comes.
  std::vector<std::string> instance_calls;
  std::function<void(const std::string&)> on_instance_call;

 private:
  void instance_call(const std::string& call) {
    if (on_instance_call) on_instance_call(call);
    std::lock_guard lock(mutex);
    instance_calls.push_back(call);
  }
};

class FakeOpener : public platform::UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& uri) override {
    std::lock_guard lock(mutex);
    opened.push_back(uri);
    thread = std::this_thread::get_id();
    changed.notify_all();
    if (failure) return std::unexpected(*failure);
    return {};
  }

  std::mutex mutex;
  std::condition_variable changed;  // notified on each open
  std::vector<std::string> opened;
  std::thread::id thread;              // of the last open
  std::optional<std::string> failure;  // every open fails with it
};

struct FakeFile {
  Bytes bytes;
  unsigned mode = 0644;
};

// Files and folders in memory, with the failures a test sets up. `log` lists the changes asked
// for; `journal`, when set, lists every call, reads included, for tests that read the order in
// which files and other seams were touched.
class FakeFileSystem : public platform::FileSystem {
 public:
  std::expected<std::filesystem::path, std::string> exe = std::filesystem::path("/opt/mh/moonharbor");
  std::map<std::filesystem::path, FakeFile> files;
  std::set<std::filesystem::path> folders;
  std::map<std::filesystem::path, std::string> rename_failures;  // by source path
  std::map<std::string, std::string> rename_failures_by_prefix;  // by the start of the source path
  std::deque<bool> remove_failures;                              // one per remove, in order: true fails it
  std::optional<std::string> write_failure;
  std::optional<std::string> flush_failure;  // the bytes are written, then flushing fails
  bool can_link = false;                     // as on Windows and on file systems without hard links
  std::vector<std::string> log;
  std::vector<std::string>* journal = nullptr;
  // Locks held through this seam; a path in `locked_elsewhere` is held by another process.
  std::shared_ptr<std::set<std::filesystem::path>> locked = std::make_shared<std::set<std::filesystem::path>>();
  std::set<std::filesystem::path> locked_elsewhere;
  std::optional<std::string> lock_failure;

  // Puts a file there without recording a call, as the test's own set-up.
  void add(const std::filesystem::path& p, Bytes bytes = {}, unsigned mode = 0644) {
    std::lock_guard lock(mutex_);
    files[p] = FakeFile{std::move(bytes), mode};
  }
  // Whether a file or folder is there, without recording a call.
  bool has(const std::filesystem::path& p) const {
    std::lock_guard lock(mutex_);
    return files.contains(p) || folders.contains(p);
  }

  std::expected<std::filesystem::path, std::string> executable_path() const override {
    std::lock_guard lock(mutex_);
    called("executable_path");
    return exe;
  }
  bool exists(const std::filesystem::path& p) const override {
    std::lock_guard lock(mutex_);
    called("exists " + p.string());
    return files.contains(p) || folders.contains(p);
  }
  bool is_regular_file(const std::filesystem::path& p) const override {
    std::lock_guard lock(mutex_);
    called("is_regular_file " + p.string());
    return files.contains(p);
  }
  std::expected<std::vector<std::string>, std::string> entry_names(const std::filesystem::path& folder) const override {
    std::lock_guard lock(mutex_);
    called("list " + folder.string());
    std::set<std::string> names;
    for (const auto& [p, f] : files)
      if (p.parent_path() == folder) names.insert(p.filename().string());
    for (const auto& p : folders)
      if (p.parent_path() == folder) names.insert(p.filename().string());
    return std::vector<std::string>(names.begin(), names.end());
  }
  std::expected<void, std::string> remove_file(const std::filesystem::path& p) override {
    std::lock_guard lock(mutex_);
    change("remove " + p.string());
    if (!remove_failures.empty()) {
      const bool fails = remove_failures.front();
      remove_failures.pop_front();
      if (fails) return std::unexpected(std::string("Device or resource busy"));
    }
    if (files.erase(p) == 0) return std::unexpected(std::string("No such file or directory"));
    return {};
  }
  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    std::lock_guard lock(mutex_);
    change("rename " + from.string() + " -> " + to.string());
    if (auto it = rename_failures.find(from); it != rename_failures.end()) return std::unexpected(it->second);
    for (const auto& [prefix, failure] : rename_failures_by_prefix)
      if (from.string().starts_with(prefix)) return std::unexpected(failure);
    auto node = files.extract(from);
    if (node.empty()) return std::unexpected(std::string("No such file or directory"));
    files.erase(to);
    node.key() = to;
    files.insert(std::move(node));
    return {};
  }
  std::expected<void, std::string> write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes,
                                              const platform::WriteOptions& options) override {
    std::lock_guard lock(mutex_);
    change("write " + p.string());
    unsigned mode = options.executable ? 0755 : 0644;
    if (!options.mode_from.empty()) mode = files.at(options.mode_from).mode;
    // A failed write leaves a truncated file behind, as a real one would.
    if (write_failure) {
      files[p] = FakeFile{Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)), mode};
      return std::unexpected(*write_failure);
    }
    files[p] = FakeFile{Bytes(bytes.begin(), bytes.end()), mode};
    if (options.flush) {
      change("flush " + p.string());
      if (flush_failure) return std::unexpected(*flush_failure);
    }
    return {};
  }
  std::expected<void, std::string> link_file(const std::filesystem::path& from,
                                             const std::filesystem::path& to) override {
    std::lock_guard lock(mutex_);
    change("link " + from.string() + " -> " + to.string());
    if (!can_link) return std::unexpected(std::string("Operation not permitted"));
    if (files.contains(to) || folders.contains(to)) return std::unexpected(std::string("File exists"));
    auto it = files.find(from);
    if (it == files.end()) return std::unexpected(std::string("No such file or directory"));
    files[to] = it->second;
    return {};
  }
  std::expected<std::unique_ptr<platform::FileLock>, std::string> try_lock_file(
      const std::filesystem::path& p) override {
    std::lock_guard lock(mutex_);
    called("lock " + p.string());
    if (lock_failure) return std::unexpected(*lock_failure);
    if (locked_elsewhere.contains(p) || !locked->insert(p).second) return nullptr;
    struct Lock : platform::FileLock {
      std::weak_ptr<std::set<std::filesystem::path>> held;
      std::filesystem::path path;
      ~Lock() override {
        if (auto set = held.lock()) set->erase(path);
      }
    };
    auto held = std::make_unique<Lock>();
    held->held = locked;
    held->path = p;
    return held;
  }
  std::expected<Bytes, std::string> read_file(const std::filesystem::path& p) const override {
    std::lock_guard lock(mutex_);
    called("read " + p.string());
    auto it = files.find(p);
    if (it == files.end()) return std::unexpected(std::string("No such file or directory"));
    return it->second.bytes;
  }

 private:
  void called(std::string call) const {
    if (journal) journal->push_back(std::move(call));
  }
  void change(std::string call) {
    called(call);
    log.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
};

// Thrown where a fake ends the process, so that nothing after the end runs, as in production.
struct ProcessEnded {
  int code;
};

struct Started {
  std::filesystem::path program;
  std::vector<std::string> args;
};

class FakeProcesses : public platform::Processes {
 public:
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex);
    started.push_back({program, args});
    if (failure) return std::unexpected(*failure);
    return {};
  }

  std::expected<int, std::string> run_to_end(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex);
    waited.push_back({program, args});
    if (on_run) on_run();
    if (run_failure) return std::unexpected(*run_failure);
    return exit_status;
  }

  std::mutex mutex;
  std::vector<Started> started;
  std::optional<std::string> failure;      // every start fails with it
  std::vector<Started> waited;             // the programs run to their end
  std::optional<std::string> run_failure;  // every run to the end fails to start with it
  int exit_status = 0;                     // else each ends with this status
  std::function<void()> on_run;            // sees each run as it comes
};

// One scripted answer per address.
struct FakeResponse {
  long status = 200;
  std::optional<std::uint64_t> content_length;
  std::vector<Bytes> chunks;
  std::optional<std::string> failure;  // transport failure after the chunks
};

inline FakeResponse body_response(const Bytes& body, long status = 200, bool announce_length = true,
                                  std::size_t chunk_size = 65536) {
  FakeResponse r;
  r.status = status;
  if (announce_length) r.content_length = body.size();
  for (std::size_t at = 0; at < body.size(); at += chunk_size)
    r.chunks.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(at),
                          body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), at + chunk_size)));
  return r;
}

class FakeHttp : public platform::HttpClient {
 public:
  std::map<std::string, FakeResponse> responses;
  std::vector<platform::HttpRequest> requests;
  std::string no_response = "Could not resolve host: fake";  // the failure for an address without a response

  std::expected<platform::HttpHead, std::string> get(const platform::HttpRequest& request,
                                                     const platform::HttpHeadHandler& on_head,
                                                     const platform::HttpChunkHandler& on_chunk) override {
    const FakeResponse* found = nullptr;
    {
      std::lock_guard lock(mutex_);
      requests.push_back(request);
      auto it = responses.find(request.url);
      if (it == responses.end()) return std::unexpected(no_response);
      found = &it->second;
    }
    const auto& r = *found;
    platform::HttpHead head{r.status, r.content_length};
    if (!on_head(head)) return head;
    for (const auto& chunk : r.chunks)
      if (!on_chunk(chunk)) return head;
    if (r.failure) return std::unexpected(*r.failure);
    return head;
  }

 private:
  std::mutex mutex_;
};

class FakeMarker : public platform::PackageMarker {
 public:
  platform::PackageType type = platform::PackageType::Unknown;
  platform::PackageType package_type() const override { return type; }
};

}  // namespace mh::test
