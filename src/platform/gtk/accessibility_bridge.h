#pragma once
// Whether GTK's accessibility bridge starts with the window. The bridge registers the program on
// the accessibility bus, and when no such bus runs yet it has one started through the session bus
// first and waits for it: on a session without assistive technology that is the slowest part of
// the window's start, and the web process waits for the same bus again after the first load. A
// screen reader brings the accessibility bus up when it runs, so a bus that is not there means no
// assistive technology is listening.
#include <optional>

namespace mh::gtk {

// `bus_running`: whether the accessibility bus has an owner on the session bus; nothing when that
// could not be asked (no session bus), where GTK keeps its own behaviour.
bool wants_accessibility_bridge(std::optional<bool> bus_running);

// Asks the session bus and, when the bridge is not wanted, turns it off for this process and the
// web processes it starts (GTK's and the engine's NO_AT_BRIDGE) unless that is already set.
// Before gtk_init.
void prepare_accessibility_bridge();

}  // namespace mh::gtk
