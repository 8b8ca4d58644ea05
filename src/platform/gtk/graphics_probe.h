#pragma once
// Reads what GL can do for the window's display (through EGL, the way the web engine reaches GL),
// chooses the web views' hardware-acceleration policy from it (acceleration_policy.h) and sets it.
#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/acceleration_policy.h"

namespace mh::gtk {

// The facts for `display` (X11 or Wayland; any other display has no EGL here). The EGL display
// is the one the engine shares, so it stays initialised; a context is made only when the driver
// name cannot decide, and whatever was current on this thread before is current again after.
GraphicsFacts read_graphics_facts(GdkDisplay* display);

// The names under /dev and /dev/dri (the latter as "dri/NAME") that lists_gpu_device reads.
std::vector<std::string> device_names();

// The policy for `display`: never composite on a software rasterizer or without GL. Known before
// the web context is built, which starts differently when its views never composite. A machine
// without a GPU device is answered without EGL.
AccelerationPolicy probe_acceleration_policy(GdkDisplay* display);

// Never: the view never composites; the engine's default: its settings stay as they are.
void apply_acceleration_policy(WebKitSettings* settings, AccelerationPolicy policy);

}  // namespace mh::gtk
