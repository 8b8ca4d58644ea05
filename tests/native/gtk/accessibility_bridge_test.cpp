// GTK's accessibility bridge starts only where an accessibility bus runs (or where that cannot be
// asked); asked over a real private session bus, with and without the bus's name owned.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

#include "gtk_test_support.h"
#include "platform/gtk/accessibility_bridge.h"

namespace {

TEST(AccessibilityBridge, StartsUnlessNoAccessibilityBusRuns) {
  EXPECT_TRUE(mh::gtk::wants_accessibility_bridge(true));
  EXPECT_FALSE(mh::gtk::wants_accessibility_bridge(false));
  EXPECT_TRUE(mh::gtk::wants_accessibility_bridge(std::nullopt)) << "no session bus: GTK decides as usual";
}

// A session bus of the test's own, ended (by its pid) with the test.
struct PrivateBus {
  GPid pid = 0;
  std::string address;
  PrivateBus() {
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    int out = -1;
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<char**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr))
      return;
    FILE* lines = fdopen(out, "r");
    char line[512] = {};
    if (lines && fgets(line, sizeof line, lines)) address = std::string(line, strcspn(line, "\n"));
    if (lines) fclose(lines);
  }
  ~PrivateBus() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
  }
};

TEST(AccessibilityBridge, IsTurnedOffOnASessionWithoutAnAccessibilityBus) {
  PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon could not be started here";
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), TRUE);

  g_unsetenv("NO_AT_BRIDGE");
  mh::gtk::prepare_accessibility_bridge();
  EXPECT_STREQ(g_getenv("NO_AT_BRIDGE"), "1");

  g_setenv("NO_AT_BRIDGE", "0", TRUE);
  mh::gtk::prepare_accessibility_bridge();
  EXPECT_STREQ(g_getenv("NO_AT_BRIDGE"), "0") << "a setting of the user's own stays";

  // An accessibility bus (here: its name, owned by another connection) keeps the bridge.
  GDBusConnection* owner = g_dbus_connection_new_for_address_sync(
      bus.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.a11y.Bus", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  g_unsetenv("NO_AT_BRIDGE");
  mh::gtk::prepare_accessibility_bridge();
  EXPECT_EQ(g_getenv("NO_AT_BRIDGE"), nullptr);
  g_object_unref(owner);
}

}  // namespace

MH_GTK_TEST_MAIN()
