// Preloaded into the client (LD_PRELOAD) by the idle benchmark to measure it composited on a
// machine where the client would not composite: the client's request to never use hardware
// acceleration is dropped, so the web view keeps the engine's default. Nothing else changes.
#define _GNU_SOURCE
#include <stdlib.h>
#include <webkit2/webkit2.h>

__attribute__((constructor)) static void keep_to_this_process(void) {
  // The web and network processes must not carry the shim (nor its pages) into their own counts.
  unsetenv("LD_PRELOAD");
}

void webkit_settings_set_hardware_acceleration_policy(WebKitSettings* settings,
                                                      WebKitHardwareAccelerationPolicy policy) {
  (void)settings;
  (void)policy;
}
