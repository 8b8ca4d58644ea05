#include "platform/gtk/window_look.h"

#include <cstdio>

namespace mh::gtk {

GdkRGBA rgba_from_entry(std::uint32_t rgba) {
  auto channel = [rgba](int shift) { return static_cast<double>((rgba >> shift) & 0xffu) / 255.0; };
  return GdkRGBA{channel(24), channel(16), channel(8), channel(0)};
}

void apply_window_entry(GtkWindow* window, WebKitWebView* view, const manifest::WindowEntry& entry) {
  gtk_window_set_title(window, entry.title.c_str());
  gtk_window_set_default_size(window, entry.width, entry.height);
  GdkGeometry hints{};
  hints.min_width = entry.min_width;
  hints.min_height = entry.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (entry.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  const GdkRGBA colour = rgba_from_entry(entry.background_rgba);
  webkit_web_view_set_background_color(view, &colour);
  // Alpha written by hand: a locale with a decimal comma must not break the style sheet.
  const unsigned alpha = entry.background_rgba & 0xffu;
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%u.%03u); }",
                (entry.background_rgba >> 24) & 0xffu, (entry.background_rgba >> 16) & 0xffu,
                (entry.background_rgba >> 8) & 0xffu, alpha / 255u, alpha % 255u * 1000u / 255u);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  // File drops stay with the web view's ordinary drag and drop; the shell adds no file-drop
  // handling of its own, which is what a window entry without file drops asks for.
}

}  // namespace mh::gtk
