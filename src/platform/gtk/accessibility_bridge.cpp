/*
 * Switches the accessibility bridge off for this process when the session bus answers that no
 * accessibility bus is running. Without a clear answer the bridge stays on.
 */
#include "platform/gtk/accessibility_bridge.h"

#include <gio/gio.h>

namespace mh::gtk {

namespace {

constexpr const char* kAccessibilityBusName = "org.a11y.Bus";
// Bounds how long start-up can wait for a bus that does not reply.
constexpr int kAskTimeoutMs = 500;

// NameHasOwner does not start the bus's launcher, as a call to the name itself would.
std::optional<bool> accessibility_bus_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kAccessibilityBusName), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, kAskTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace

bool wants_accessibility_bridge(std::optional<bool> bus_running) { return bus_running.value_or(true); }

void prepare_accessibility_bridge() {
  // A value already in the environment is kept. This has to run before GTK initialises, when the
  // variable is read.
  if (!wants_accessibility_bridge(accessibility_bus_running())) g_setenv("NO_AT_BRIDGE", "1", FALSE);
}

}  // namespace mh::gtk
