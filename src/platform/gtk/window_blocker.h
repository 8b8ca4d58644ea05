#pragma once
// Compiles the guard's top-frame content rules (lib/nav/window_blocker.h) and adds them to the
// window's content manager.
#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace mh::gtk {

// Compiles `rules` into the first of `store_directories` (each created 0700) where the web view
// can store them, and adds the result to `manager`, then calls `ready` on the main thread. A
// folder that cannot be written (read-only, full, not a folder) passes to the next; after the
// last, a private folder of the user's own under the system's temporary folder is tried. When no
// folder takes them, or the list does not compile, `ready` is never called: the guard then keeps
// its actions to the launcher (nav::without_frame_rules). Main thread only.
void install_window_blocker(WebKitUserContentManager* manager, const std::string& rules,
                            std::vector<std::string> store_directories, std::function<void()> ready);

// Removes the private temporary folder install_window_blocker made, if it made one. Called when
// the window has gone.
void remove_temporary_rule_store();

}  // namespace mh::gtk
