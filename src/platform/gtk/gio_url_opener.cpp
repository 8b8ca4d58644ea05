/*
 * Turns GIO's boolean and GError into a std::expected, copying the message out before the GError
 * that owns it is freed.
 */
#include "platform/gtk/gio_url_opener.h"

#include <gio/gio.h>

namespace mh::gtk {

std::expected<void, std::string> GioUrlOpener::open(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error && error->message ? error->message : "Failed to open " + uri;
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

}  // namespace mh::gtk
