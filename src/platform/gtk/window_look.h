#pragma once
// The window entry's settings applied to the GTK window and its web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/manifest/app_manifest.h"

namespace mh::gtk {

GdkRGBA rgba_from_entry(std::uint32_t rgba);  // 0xRRGGBBAA

// Title, default inner size, minimum size, centring, background colour on both window and web
// view (so a slow start shows the page's colour, not GTK's grey).
void apply_window_entry(GtkWindow* window, WebKitWebView* view, const manifest::WindowEntry& entry);

}  // namespace mh::gtk
