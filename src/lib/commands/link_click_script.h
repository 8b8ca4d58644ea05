#pragma once
// The URL-opening facility's link-click script, which every window backend adds to each top-level
// document: a qualifying click on a link goes to the facility ("opener.open_url") instead of the
// web view. The click handler listens on the window, so a page's own handlers on the way there
// have had their say (defaultPrevented).
#include <string>
#include <string_view>

namespace mh::commands {

// The script, handing the call's JSON text ({"kind": "facility", "name": "opener.open_url",
// "args": {"url"}}) to `send`: a script expression, evaluated once when the script starts, that
// gives the backend's function for sending a call (it may return a promise). Frames other than the
// top one are left alone.
std::string link_click_script(std::string_view send);

}  // namespace mh::commands
