#include "lib/app/startup.h"

#include <pthread.h>

#include <iostream>
#include <memory>
#include <optional>

#include "lib/runtime/log.h"
#include "lib/update/capability.h"
#include "lib/update/portable_swap.h"
#include "lib/update/side_file.h"

namespace mh::app {
namespace {

constexpr std::string_view kThreadError = "unable to create thread with 8MiB stack";
constexpr std::string_view kRunError = "error while running Quillmarket client";

void* run_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  try {
    (*body)();
  } catch (...) {
  }
  return nullptr;
}

void start_support_log(const StartupSteps& steps, const manifest::AppManifest& manifest) {
  if (!steps.log_files) return;
  runtime::start_log(*steps.log_files, steps.log_files->log_folder(manifest.identity.bundle_id));
  const std::string kind =
      steps.package_marker ? update::install_kind_text(update::detect_install_kind(*steps.package_marker, steps.files))
                           : "unknown";
  runtime::log("start", "Moonharbor " + manifest.identity.version + ", install kind " + kind);
}

int fail(std::ostream& errors, const std::string& text) {
  errors << text << std::endl;
  runtime::log("start", "failed: " + text);
  return kFailureExitCode;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::unexpected(std::string(kThreadError));
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                 pthread_create(&thread, &attributes, run_body, owned.get()) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return std::unexpected(std::string(kThreadError));
  owned.release();  // the thread owns the body now
  pthread_join(thread, nullptr);
  return {};
}

void clean_up_side_file(platform::FileSystem& files, const runtime::RunLater& run_later) {
  auto exe = files.executable_path();
  if (!exe) return;
  // A swap cut short before its new file took the executable's place leaves that file behind.
  update::remove_unfinished_new_files(files, *exe);
  auto side = update::side_file_path(*exe);
  if (!files.exists(side)) return;
  if (files.remove_file(side)) return;
  // The replaced process may still be ending and hold the file for a moment.
  run_later(kSideFileRetryDelay, [&files, side] { (void)files.remove_file(side); });
}

std::expected<void, std::string> run_setup(SetupHost& host, const manifest::AppManifest& manifest) {
  if (auto registered = host.register_updater(manifest.update); !registered) return registered;
  if (manifest.windows.empty()) return std::unexpected(std::string("missing main window config"));
  return host.create_window(manifest.windows.front());
}

int run_startup(ShellBuilder& shell, StartupSteps steps) {
  std::ostream& errors = steps.errors ? *steps.errors : std::cerr;

  clean_up_side_file(steps.files, steps.run_later);

  shell.add_url_opener();
  shell.add_navigation_guard();
  shell.add_commands();
  shell.set_setup(run_setup);

  // The manifest carries large tables; it is built off the main thread's smaller stack.
  std::optional<std::expected<manifest::AppManifest, std::string>> built;
  auto thread = steps.run_on_thread(kManifestStackBytes, [&] { built = steps.build_manifest(); });
  if (!thread) return fail(errors, thread.error());
  if (!built) built = std::unexpected(std::string("the manifest thread ended without a manifest"));
  if (!*built) return fail(errors, "failed to build the application manifest: " + built->error());
  // The manifest lives for the rest of the process: the loop, the async run time and detached
  // one-shot threads all refer to it, and the process ends through end_process, not unwinding.
  const auto* manifest = new manifest::AppManifest(std::move(**built));
  start_support_log(steps, *manifest);

  if (auto app = shell.build(*manifest); !app) return fail(errors, std::string(kRunError) + ": " + app.error());
  auto ran = shell.run();
  if (!ran) return fail(errors, std::string(kRunError) + ": " + ran.error());
  runtime::log("end", "exit status " + std::to_string(*ran));
  return *ran;
}

}  // namespace mh::app
