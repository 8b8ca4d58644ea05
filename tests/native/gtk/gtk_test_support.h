#pragma once
// Shared by the GTK-level tests, each of which is its own executable with this main. Tests that
// need a window call MH_REQUIRE_DISPLAY(): without a display they skip. When no display is set
// and Xvfb is installed, the main starts a private Xvfb so the tests run in a plain `ctest` too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace mh_test {

pid_t start_private_xvfb();

struct DisplayState {
  bool tried = false;
  bool available = false;
  pid_t xvfb = 0;
};

inline DisplayState& display_state() {
  static DisplayState state;
  return state;
}

// Opens GTK on the first call, with a private Xvfb when no display is set; cases without a
// window never start one.
inline bool display_available() {
  auto& state = display_state();
  if (!state.tried) {
    state.tried = true;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) state.xvfb = start_private_xvfb();
    state.available = gtk_init_check(nullptr, nullptr);
  }
  return state.available;
}

#define MH_REQUIRE_DISPLAY() \
  if (!::mh_test::display_available()) GTEST_SKIP() << "no display: GTK-level case skipped"

// Iterates the default main context until `done` holds or the time is up.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void wait_for_load(WebKitWebView* view) {
  bool finished = false;
  const gulong id =
      g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer f) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(f) = true;
                       }),
                       &finished);
  spin_until([&] { return finished; });
  g_signal_handler_disconnect(view, id);
}

// Evaluates `script` (in `world`, or the page world) and returns its value as JSON text, or
// nullopt when it threw. A script that returns a promise is awaited.
inline std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script,
                                           const char* world = nullptr) {
  struct Outcome {
    bool done = false;
    std::optional<std::string> json;
  } outcome;
  GVariantBuilder empty;
  g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, g_variant_builder_end(&empty), world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* text = jsc_value_to_json(value, 0);
          out->json = text ? std::string(text) : std::string("null");
          g_free(text);
          g_object_unref(value);
        }
        g_clear_error(&error);
        out->done = true;
      },
      &outcome);
  spin_until([&] { return outcome.done; });
  return outcome.json;
}

// Starts Xvfb on a free display number; returns its pid or 0.
inline pid_t start_private_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
    const std::string fd = std::to_string(fds[1]);
    // -noreset: Xvfb otherwise resets when its last client leaves and drops the connections made meanwhile.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return 0;
  }
  std::string number;
  char c = 0;
  fd_set set;
  timeval wait{10, 0};
  FD_ZERO(&set);
  FD_SET(fds[0], &set);
  while (select(fds[0] + 1, &set, nullptr, nullptr, &wait) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

inline int run_gtk_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("NO_AT_BRIDGE", "1", 0);  // no accessibility bus to wait for
  const int result = RUN_ALL_TESTS();
  if (const pid_t xvfb = display_state().xvfb; xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return result;
}

// The same with the XDG data and cache homes in a fresh folder of this run, removed afterwards, so
// website data stays out of the user's. GLib reads the homes once: call this before anything asks.
inline int run_gtk_tests_in_own_homes(int argc, char** argv) {
  char root[] = "/tmp/mh-gtk-test-XXXXXX";
  const bool made = mkdtemp(root) != nullptr;
  if (made) {
    setenv("XDG_DATA_HOME", (std::string(root) + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (std::string(root) + "/cache").c_str(), 1);
  }
  const int result = run_gtk_tests(argc, argv);
  if (made) std::filesystem::remove_all(root);
  return result;
}

}  // namespace mh_test

#define MH_GTK_TEST_MAIN() \
  int main(int argc, char** argv) { return ::mh_test::run_gtk_tests(argc, argv); }
