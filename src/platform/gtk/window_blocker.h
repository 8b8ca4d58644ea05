#pragma once
// Compiles the guard's top-frame content rules (lib/nav/window_blocker.h) and adds them to the
// window's content manager.
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace mh::gtk {

// Compiles `rules` into `store_directory` (created 0700) and adds the result to `manager`, then
// calls `ready` on the main thread. A list that does not compile is dropped without a call: the
// guard then keeps acting at its decision. Main thread only.
void install_window_blocker(WebKitUserContentManager* manager, const std::string& rules,
                            const std::string& store_directory, std::function<void()> ready);

}  // namespace mh::gtk
