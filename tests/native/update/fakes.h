/*
 * Lets the update code run entirely in memory, without disk, network, child processes or a window.
 * A test sets the public fields of the fakes, hands them over through Harness::seams, and
 * afterwards reads back what was logged, emitted, requested or started. Attempts are generally
 * noted before a scripted failure is returned, so failed ones show up as well. Delayed actions are
 * queued, not run: the test calls them itself, which keeps timing out of the tests.
 */
#pragma once
// Fake seams for the update stages: each records what the code under test asked of it and
// answers as the test set it up.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../support/bytes.h"
#include "lib/manifest/app_manifest.h"
#include "lib/update/perform.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/package_marker.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/url_opener.h"

namespace mh::test {

struct FakeFile {
  Bytes bytes;
  // Permission bits, kept so that a test can see whether a replaced executable stayed executable.
  unsigned mode = 0644;
};

// Files live in a map keyed by the exact path; nothing is normalised. A folder exists only if it
// was put into `folders`: a file at "/opt/mh/x" does not make "/opt/mh" exist, and writing does
// not ask for the parent folder.
class FakeFileSystem : public platform::FileSystem {
 public:
  // Only the path is set up; `files` starts without an entry for it. Assign an unexpected value to
  // make the lookup fail.
  std::expected<std::filesystem::path, std::string> exe = std::filesystem::path("/opt/mh/moonharbor");
  std::map<std::filesystem::path, FakeFile> files;
  std::set<std::filesystem::path> folders;
  // Entries are not used up: every rename from that path fails until the test removes the entry.
  std::map<std::filesystem::path, std::string> rename_failures;  // by source path
  // For source names that a test cannot know in full beforehand.
  std::map<std::string, std::string> rename_failures_by_prefix;  // by the start of the source path
  std::optional<std::string> write_failure;
  std::optional<std::string> flush_failure;  // the bytes are written, then flushing fails
  bool can_link = false;                     // as on Windows and on file systems without hard links
  std::vector<std::string> log;

  std::expected<std::filesystem::path, std::string> executable_path() const override { return exe; }
  bool exists(const std::filesystem::path& p) const override { return files.contains(p) || folders.contains(p); }
  bool is_regular_file(const std::filesystem::path& p) const override { return files.contains(p); }
  // Lists direct children only, files before folders. An unknown folder yields an empty list, not
  // an error.
  std::expected<std::vector<std::string>, std::string> entry_names(const std::filesystem::path& folder) const override {
    std::vector<std::string> names;
    for (const auto& [p, f] : files)
      if (p.parent_path() == folder) names.push_back(p.filename().string());
    for (const auto& p : folders)
      if (p.parent_path() == folder) names.push_back(p.filename().string());
    return names;
  }
  // Works on `files` alone, so a path that is only in `folders` reports that nothing is there.
  std::expected<void, std::string> remove_file(const std::filesystem::path& p) override {
    log.push_back("remove " + p.string());
    if (files.erase(p) == 0) return std::unexpected(std::string("No such file or directory"));
    return {};
  }
  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    log.push_back("rename " + from.string() + " -> " + to.string());
    // Scripted failures come before any change, so source and target are both left as they were.
    if (auto it = rename_failures.find(from); it != rename_failures.end()) return std::unexpected(it->second);
    for (const auto& [prefix, failure] : rename_failures_by_prefix)
      if (from.string().starts_with(prefix)) return std::unexpected(failure);
    auto node = files.extract(from);
    // Leaves before the target is erased: a missing source must not cost the test its old target
    // file.
    if (node.empty()) return std::unexpected(std::string("No such file or directory"));
    // The old target has to go first, because insert keeps an existing key and would drop the
    // moved file. Moving the map node carries bytes and mode along together.
    files.erase(to);
    node.key() = to;
    files.insert(std::move(node));
    return {};
  }
  std::expected<void, std::string> write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes,
                                              const platform::WriteOptions& options) override {
    log.push_back("write " + p.string());
    unsigned mode = options.executable ? 0755 : 0644;
    // Overrides `executable`. The file named here must be in `files`, or at() throws
    // std::out_of_range.
    if (!options.mode_from.empty()) mode = files.at(options.mode_from).mode;
    // A failed write leaves a truncated file behind, as a real one would.
    if (write_failure) {
      // Half the bytes, rounded down: of 5 bytes, 2 remain. An earlier file at this path is
      // overwritten too.
      files[p] = FakeFile{Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)), mode};
      return std::unexpected(*write_failure);
    }
    files[p] = FakeFile{Bytes(bytes.begin(), bytes.end()), mode};
    if (options.flush) {
      // Logged after the write, so a test can check that the flush came before a following rename.
      log.push_back("flush " + p.string());
      if (flush_failure) return std::unexpected(*flush_failure);
    }
    return {};
  }
  std::expected<void, std::string> link_file(const std::filesystem::path& from,
                                             const std::filesystem::path& to) override {
    log.push_back("link " + from.string() + " -> " + to.string());
    if (!can_link) return std::unexpected(std::string("Operation not permitted"));
    // Unlike rename_replacing, linking does not replace an existing target.
    if (exists(to)) return std::unexpected(std::string("File exists"));
    auto it = files.find(from);
    if (it == files.end()) return std::unexpected(std::string("No such file or directory"));
    // Makes a second, independent entry: a later write to one name leaves the other unchanged.
    files[to] = it->second;
    return {};
  }
  // Locks held through this seam; a path in `locked_elsewhere` is held by another process.
  std::shared_ptr<std::set<std::filesystem::path>> locked = std::make_shared<std::set<std::filesystem::path>>();
  std::set<std::filesystem::path> locked_elsewhere;
  std::optional<std::string> lock_failure;
  // Three outcomes: an error when locking itself fails, a null pointer when someone holds the
  // lock, and otherwise a lock that is held until it is destroyed.
  std::expected<std::unique_ptr<platform::FileLock>, std::string> try_lock_file(
      const std::filesystem::path& p) override {
    if (lock_failure) return std::unexpected(*lock_failure);
    // insert reports false when the path is already in the set, so a second try through this same
    // seam also gets null while the first lock lives.
    if (locked_elsewhere.contains(p) || !locked->insert(p).second) return nullptr;
    struct Lock : platform::FileLock {
      // Weak, so that a lock outliving the file system finds the set gone and skips the erase.
      std::weak_ptr<std::set<std::filesystem::path>> held;
      std::filesystem::path path;
      ~Lock() override {
        if (auto set = held.lock()) set->erase(path);
      }
    };
    auto lock = std::make_unique<Lock>();
    lock->held = locked;
    lock->path = p;
    return lock;
  }
  std::expected<Bytes, std::string> read_file(const std::filesystem::path& p) const override {
    auto it = files.find(p);
    if (it == files.end()) return std::unexpected(std::string("No such file or directory"));
    return it->second.bytes;
  }
};

struct Started {
  std::filesystem::path program;
  std::vector<std::string> args;
};

class FakeProcesses : public platform::Processes {
 public:
  std::vector<Started> started;
  std::optional<std::string> failure;
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override {
    // Noted before the failure check, so `started` counts attempts, not successes.
    started.push_back({program, args});
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

// Thrown where a fake ends the process, so that nothing after the end runs, as in production.
struct ProcessEnded {
  int code;
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

class FakeShell : public platform::Shell {
 public:
  std::vector<Event> events;
  std::vector<int> exits;
  // What exit() answers; the code lands in `exits` either way.
  bool exit_delivered = true;
  bool throw_on_emit = false;

  void navigate_main_window(const std::string&) override {}
  void emit_event(const std::string& name, const nlohmann::json& payload) override {
    // Throws before recording, so the event is missing from `events`.
    if (throw_on_emit) throw std::runtime_error("no page listens");
    events.push_back({name, payload});
  }
  bool exit(int code) override {
    exits.push_back(code);
    return exit_delivered;
  }
  // "release" and "reclaim" of the single-instance claim, in order; the hook sees each as it comes.
  std::vector<std::string> instance_calls;
  std::function<void(const std::string&)> on_instance_call;
  void release_instance() override { instance_call("release"); }
  void reclaim_instance() override { instance_call("reclaim"); }
  void instance_call(const std::string& call) {
    // The hook runs before the call is listed: during "reclaim" it still sees a list ending in the
    // call before. If it throws, the call is not listed.
    if (on_instance_call) on_instance_call(call);
    instance_calls.push_back(call);
  }

  // Usable only when every recorded event has a text member "state"; at() and get() throw
  // otherwise.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.payload.at("state").get<std::string>());
    return out;
  }
};

class FakeOpener : public platform::UrlOpener {
 public:
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  std::expected<void, std::string> open(const std::string& uri) override {
    opened.push_back(uri);
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

class FakeMarker : public platform::PackageMarker {
 public:
  platform::PackageType type = platform::PackageType::Unknown;
  platform::PackageType package_type() const override { return type; }
};

// One scripted answer per address.
struct FakeResponse {
  long status = 200;
  // Independent of the chunks, so a test can announce a length the body does not have.
  std::optional<std::uint64_t> content_length;
  std::vector<Bytes> chunks;
  std::optional<std::string> failure;  // transport failure after the chunks
};

// Cuts the body into chunks as a transfer would: 150000 bytes at the default size give 65536,
// 65536 and 18928. An empty body gives no chunk at all. chunk_size must be above zero, or the loop
// would not advance.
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

// Answers are looked up by the exact address and stay in place, so a repeated request gets the
// same one. An address without an answer fails like an unknown host.
class FakeHttp : public platform::HttpClient {
 public:
  std::map<std::string, FakeResponse> responses;
  std::vector<platform::HttpRequest> requests;

  std::expected<platform::HttpHead, std::string> get(const platform::HttpRequest& request,
                                                     const platform::HttpHeadHandler& on_head,
                                                     const platform::HttpChunkHandler& on_chunk) override {
    requests.push_back(request);
    auto it = responses.find(request.url);
    if (it == responses.end()) return std::unexpected(std::string("Could not resolve host: fake"));
    const auto& r = it->second;
    platform::HttpHead head{r.status, r.content_length};
    // A handler that returns false stops the transfer, and that is no transport error: the caller
    // gets the head back and must remember itself why it stopped.
    if (!on_head(head)) return head;
    for (const auto& chunk : r.chunks)
      if (!on_chunk(chunk)) return head;
    // Reached only after every chunk was accepted, so the receiver already holds data when the
    // transfer breaks.
    if (r.failure) return std::unexpected(*r.failure);
    return head;
  }
};

struct Delayed {
  std::chrono::milliseconds delay;
  std::function<void()> action;
};

// Everything an update run reaches, faked, with an application manifest of version 1.1.3.
struct Harness {
  FakeShell shell;
  FakeOpener opener;
  FakeFileSystem files;
  FakeProcesses processes;
  FakeHttp http;
  FakeMarker marker;
  manifest::AppManifest manifest;
  std::vector<Delayed> delayed;
  std::vector<int> ended;

  // Must stay below the fakes: members are initialised in the order of their declaration, and this
  // one is built from them.
  update::UpdateSeams seams{shell, opener, files, processes, http, marker};

  Harness() {
    manifest.identity.version = "1.1.3";
    manifest.update.endpoint = "https://default.example/latest.json";
  }

  std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later() {
    // Captures this harness, so the harness must stay where it is and outlive the function.
    return [this](std::chrono::milliseconds d, std::function<void()> a) { delayed.push_back({d, std::move(a)}); };
  }
  std::function<void(int)> end_process() {
    // Records the code and returns, so whatever follows the call in the code under test still
    // runs.
    return [this](int code) { ended.push_back(code); };
  }
};

}  // namespace mh::test
