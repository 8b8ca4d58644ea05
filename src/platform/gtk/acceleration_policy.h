#pragma once
// Whether the web view may composite with GL on this machine. Compositing redraws the whole window
// through GL on every animation frame; where GL is a software rasterizer (Mesa's llvmpipe,
// softpipe, swrast) that costs several cores for a pulsing dot, and where there is no GL at all
// it cannot work. Only a GPU keeps the engine's default. Pure: the probe that reads the facts
// lives in graphics_probe.h.
#include <string>
#include <string_view>
#include <vector>

namespace mh::gtk {

struct GraphicsFacts {
  bool display = false;  // an EGL display for the window's display could be initialised
  std::string driver;    // the EGL display's driver name (EGL_MESA_query_driver), empty when unknown
  std::string renderer;  // GL_RENDERER of a context on that display, empty when none was read
};

enum class AccelerationPolicy { EngineDefault, Never };

// A driver or renderer text that names a software rasterizer, in any letter case.
bool is_software_renderer(std::string_view text);

// True when the driver name alone cannot tell a GPU from software, so the renderer has to be read
// (which costs a GL context): no name, or a driver that layers GL over another one (zink over
// Vulkan, d3d12, virgl), whose renderer names what really draws.
bool needs_renderer(const GraphicsFacts& facts);

AccelerationPolicy choose_acceleration_policy(const GraphicsFacts& facts);

// Whether the device names (relative to /dev) include one through which a GPU draws for this user:
// a DRM render node (dri/renderD128), NVIDIA's own nodes (its driver draws without a DRM node) or
// WSL's paravirtual GPU (dxg). Without one, GL can only be Mesa's software rasterizer, and the
// probe, which initialises EGL on the window's display, need not run to know the answer.
bool lists_gpu_device(const std::vector<std::string>& device_names);

}  // namespace mh::gtk
