/*
 * Answers requests for the launcher scheme inside the process: the request's URI goes to the
 * caller's serve function, and the body, status and headers it returns go back to WebKit from
 * memory. Registration moves that function to the heap and gives WebKit its address with a
 * matching delete. The reply is finished before the handler returns, so a slow serve function
 * holds up the calling thread.
 */
#include "platform/gtk/asset_scheme.h"

#include "lib/nav/launcher_origin.h"

namespace mh::gtk {

namespace {

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& serve = *static_cast<AssetServer*>(data);
  SchemeResponse response;
  // An exception must not unwind into WebKit's C code, so a failing serve becomes the not-found
  // reply.
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    response = serve(uri ? uri : "");
  } catch (...) {
    response = manifest::launcher_not_found();
  }
  // g_bytes_new copies the body, so the stream can be read after response is gone.
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  // set_http_headers replaces every header, so Content-Type must be among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The reply takes ownership of headers, which is why they are not released below.
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void free_server(gpointer data) { delete static_cast<AssetServer*>(data); }

}  // namespace

void register_launcher_scheme(WebKitWebContext* context, AssetServer serve) {
  const std::string scheme(nav::kLauncherScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, new AssetServer(std::move(serve)),
                                         free_server);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace mh::gtk
