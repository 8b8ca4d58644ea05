#include "platform/gtk/single_instance.h"

#include <cstdio>

namespace mh::gtk {
namespace {

#if GLIB_CHECK_VERSION(2, 74, 0)
constexpr GApplicationFlags kFlags = G_APPLICATION_DEFAULT_FLAGS;
#else
constexpr GApplicationFlags kFlags = G_APPLICATION_FLAGS_NONE;
#endif

// org.freedesktop.DBus.RequestName: fail at once instead of waiting in the queue for the name.
constexpr guint32 kDoNotQueue = 4;

bool call_bus(GDBusConnection* bus, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "Moonharbor: %s on the session bus failed: %s\n", method, error->message);
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& application_id) : id_(application_id) {
  if (!g_application_id_is_valid(id_.c_str())) return;
  app_ = g_application_new(id_.c_str(), kFlags);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate_signal), this);
  GError* error = nullptr;
  // GApplication connects to the session bus here; when there is none it registers as a
  // non-unique application, which has no connection.
  if (!g_application_register(app_, nullptr, &error)) {
    std::fprintf(stderr, "Moonharbor: running without the single-instance check: %s\n", error->message);
    g_error_free(error);
    return;
  }
  if (g_application_get_is_remote(app_))
    role_ = InstanceRole::Secondary;
  else if (g_application_get_dbus_connection(app_))
    role_ = InstanceRole::Primary;
}

SingleInstance::~SingleInstance() {
  if (app_) g_object_unref(app_);
}

void SingleInstance::on_activate(std::function<void()> bring_forward) { bring_forward_ = std::move(bring_forward); }

void SingleInstance::on_activate_signal(GApplication*, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (self->role_ == InstanceRole::Primary && self->bring_forward_) self->bring_forward_();
}

void SingleInstance::activate_primary() {
  if (role_ != InstanceRole::Secondary) return;
  g_application_activate(app_);
  // The activation is sent without waiting for an answer: flush it before the process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void SingleInstance::release() {
  if (role_ != InstanceRole::Primary) return;
  call_bus(g_application_get_dbus_connection(app_), "ReleaseName", g_variant_new("(s)", id_.c_str()));
}

void SingleInstance::reclaim() {
  if (role_ != InstanceRole::Primary) return;
  call_bus(g_application_get_dbus_connection(app_), "RequestName", g_variant_new("(su)", id_.c_str(), kDoNotQueue));
}

}  // namespace mh::gtk
