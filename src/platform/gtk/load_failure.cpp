#include "platform/gtk/load_failure.h"

#include <string_view>

namespace mh::gtk {

nav::LoadFailure classify_load_error(const GError* error) {
  if (!error) return nav::LoadFailure::Other;
  if (error->domain == WEBKIT_NETWORK_ERROR)
    return error->code == WEBKIT_NETWORK_ERROR_FAILED || error->code == WEBKIT_NETWORK_ERROR_TRANSPORT
               ? nav::LoadFailure::Network
               : nav::LoadFailure::Other;
  if (error->domain == G_TLS_ERROR) return nav::LoadFailure::Tls;
  if (error->domain == G_IO_ERROR)
    return error->code == G_IO_ERROR_CANCELLED ? nav::LoadFailure::Other : nav::LoadFailure::Network;
  if (error->domain == G_RESOLVER_ERROR) return nav::LoadFailure::Network;
  // The HTTP stack's own errors (a response it could not read, endless redirects): no page came.
  // Named by text, since the shell does not link the HTTP stack itself.
  if (std::string_view(g_quark_to_string(error->domain)) == "soup-session-error-quark")
    return nav::LoadFailure::Network;
  return nav::LoadFailure::Other;
}

namespace {

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer origins) {
  // WebKitGTK reports the window's own document only; a frame's failure stays in the frame.
  const auto route = nav::launcher_after_failed_load(
      {.main_frame = true, .uri = failing_uri ? failing_uri : "", .failure = classify_load_error(error)},
      *static_cast<const std::vector<std::string>*>(origins));
  if (route.empty()) return FALSE;
  webkit_web_view_load_uri(view, route.c_str());
  return TRUE;
}

}  // namespace

void recover_failed_official_loads(WebKitWebView* view, const std::vector<std::string>& official_origins) {
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed),
                   const_cast<std::vector<std::string>*>(&official_origins));
}

}  // namespace mh::gtk
