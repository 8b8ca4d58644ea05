// The yardstick for the client's start-up and memory: the least a WebKitGTK program does to show
// the launcher page. One 1280 x 840 window, one web view on the default web context, and the page
// files served from a folder under the launcher's own scheme name, so the page runs with the same
// origin (and so the same fetches and storage) as in the client.
//
//   mh-bench-bare-webview UI_FOLDER
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* const SCHEME = "mh-launcher";
static const char* const ENTRY = "mh-launcher://localhost/index.html";

static const char* content_type_of(const char* path) {
  static const struct {
    const char* suffix;
    const char* type;
  } types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(types); ++i)
    if (g_str_has_suffix(path, types[i].suffix)) return types[i].type;
  return "application/octet-stream";
}

static void answer(WebKitURISchemeRequest* request, gpointer folder) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  // Only plain names from the one folder: the page has no subfolders.
  if (strchr(path + 1, '/') || strstr(path, "..")) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  char* file_path = g_build_filename((const char*)folder, path + 1, NULL);
  char* contents = NULL;
  gsize length = 0;
  GError* error = NULL;
  if (!g_file_get_contents(file_path, &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file_path);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, content_type_of(file_path));
  g_object_unref(stream);
  g_free(file_path);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    g_printerr("usage: %s UI_FOLDER\n", argv[0]);
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, SCHEME, answer, g_strdup(argv[1]), g_free);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ENTRY);
  gtk_main();
  return 0;
}
