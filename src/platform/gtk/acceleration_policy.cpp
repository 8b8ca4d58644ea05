#include "platform/gtk/acceleration_policy.h"

#include <algorithm>
#include <array>

#include "lib/text/ascii.h"

namespace mh::gtk {

namespace {

// Mesa's software drivers by driver name (swrast, kms_swrast) and by renderer text ("llvmpipe
// (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer"); lavapipe is llvmpipe's Vulkan
// twin and shows up under zink.
constexpr std::array<std::string_view, 6> kSoftwareNames = {"llvmpipe", "softpipe",   "swrast", "software rasterizer",
                                                            "lavapipe", "swiftshader"};
constexpr std::array<std::string_view, 3> kLayeredDrivers = {"zink", "d3d12", "virtio_gpu"};

}  // namespace

bool is_software_renderer(std::string_view text) {
  const std::string folded = text::ascii_lowercase(text);
  return std::any_of(kSoftwareNames.begin(), kSoftwareNames.end(),
                     [&](std::string_view name) { return folded.find(name) != std::string::npos; });
}

bool needs_renderer(const GraphicsFacts& facts) {
  if (!facts.display || is_software_renderer(facts.driver)) return false;
  const std::string driver = text::ascii_lowercase(facts.driver);
  return driver.empty() || std::find(kLayeredDrivers.begin(), kLayeredDrivers.end(), driver) != kLayeredDrivers.end();
}

AccelerationPolicy choose_acceleration_policy(const GraphicsFacts& facts) {
  if (!facts.display) return AccelerationPolicy::Never;
  if (is_software_renderer(facts.driver) || is_software_renderer(facts.renderer)) return AccelerationPolicy::Never;
  // Nothing known draws: no name, and no context could be made to ask.
  if (needs_renderer(facts) && facts.renderer.empty()) return AccelerationPolicy::Never;
  return AccelerationPolicy::EngineDefault;
}

bool lists_gpu_device(const std::vector<std::string>& device_names) {
  return std::any_of(device_names.begin(), device_names.end(), [](const std::string& name) {
    return name.starts_with("dri/renderD") || name.starts_with("nvidia") || name == "dxg";
  });
}

}  // namespace mh::gtk
