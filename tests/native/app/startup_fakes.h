/*
 * Lets a test run start-up against objects that write down each call and return results the test
 * chose beforehand. The timers, shell and setup host hold a reference to a journal the test owns,
 * so it must outlive them, and sharing one gives a single order across them. Error texts left
 * empty mean success. Delayed actions and the setup step are only stored, and run when the test
 * calls them.
 */
#pragma once
// Recording fakes for start-up's own interfaces: every call lands in one shared journal (the file
// seam's fake writes to it too), so a test reads the order in which start-up touched files, shell
// and threads.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/app/startup.h"

namespace mh::app::testing {

using Journal = std::vector<std::string>;

// Holds the delayed actions instead of starting threads; the test runs them when it wants.
struct FakeTimers {
  explicit FakeTimers(Journal& journal) : journal(journal) {}
  runtime::RunLater run_later() {
    // The returned function captures this object's address, so the timers must stay in place while
    // it can be called. The delay is journaled but not waited for.
    return [this](std::chrono::milliseconds delay, std::function<void()> action) {
      journal.push_back("run_later " + std::to_string(delay.count()) + "ms");
      pending.push_back(std::move(action));
    };
  }
  void run_all() {
    // Taking the list out first lets an action schedule another without disturbing this loop; the
    // new one waits for the next call.
    auto actions = std::move(pending);
    pending.clear();
    for (auto& action : actions) action();
  }
  Journal& journal;
  std::vector<std::function<void()>> pending;
};

class FakeShell : public ShellBuilder {
 public:
  explicit FakeShell(Journal& journal) : journal_(journal) {}
  void add_url_opener() override { journal_.push_back("add_url_opener"); }
  void add_navigation_guard() override { journal_.push_back("add_navigation_guard"); }
  void add_commands() override { journal_.push_back("add_commands"); }
  void set_setup(SetupStep step) override {
    journal_.push_back("set_setup");
    setup = std::move(step);
  }
  std::expected<void, std::string> build(const manifest::AppManifest& m) override {
    journal_.push_back("build " + (m.windows.empty() ? std::string() : m.windows.front().title));
    // Keeps only the address, even when the build then fails, so the caller's manifest must
    // outlive any read of it.
    built = &m;
    if (!build_error.empty()) return std::unexpected(build_error);
    return {};
  }
  std::expected<int, std::string> run() override {
    journal_.push_back("run");
    // A set callback wins over the exit status and lets a test act while the loop would be
    // running.
    if (on_run) return on_run();
    return exit_status;
  }

  SetupStep setup;
  const manifest::AppManifest* built = nullptr;
  std::string build_error;
  int exit_status = 0;
  std::function<std::expected<int, std::string>()> on_run;

 private:
  Journal& journal_;
};

class FakeSetupHost : public SetupHost {
 public:
  explicit FakeSetupHost(Journal& journal) : journal_(journal) {}
  std::expected<void, std::string> register_updater(const manifest::UpdateSettings& settings) override {
    journal_.push_back("register_updater " + settings.endpoint);
    if (!updater_error.empty()) return std::unexpected(updater_error);
    return {};
  }
  std::expected<void, std::string> create_window(const manifest::WindowEntry& entry) override {
    // Journaled before the error check, so a failed attempt still shows.
    journal_.push_back("create_window " + entry.label);
    if (!window_error.empty()) return std::unexpected(window_error);
    return {};
  }
  std::string updater_error, window_error;

 private:
  Journal& journal_;
};

inline manifest::AppManifest small_manifest() {
  manifest::AppManifest m;
  m.update.endpoint = "https://gateway.example/downloads/api/updater/latest.json";
  m.windows.push_back({.label = "main",
                       .url = "index.html",
                       .title = "Moonharbor",
                       .width = 1280,
                       .height = 840,
                       .min_width = 360,
                       .min_height = 560,
                       .centered = true,
                       .background_rgba = 0x04070dffu});
  return m;
}

}  // namespace mh::app::testing
