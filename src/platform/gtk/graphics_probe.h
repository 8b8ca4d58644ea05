#pragma once
// Reads what GL can do for the window's display (through EGL, the way the web engine reaches GL)
// and sets the web view's hardware-acceleration policy from it (acceleration_policy.h).
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/acceleration_policy.h"

namespace mh::gtk {

// The facts for `display` (X11 or Wayland; any other display has no EGL here). The EGL display
// is the one the engine shares, so it stays initialised; a context is made only when the driver
// name cannot decide, and whatever was current on this thread before is current again after.
GraphicsFacts read_graphics_facts(GdkDisplay* display);

// Never composite on a software rasterizer or without GL; elsewhere the engine's default stays.
void apply_acceleration_policy(WebKitSettings* settings);

}  // namespace mh::gtk
