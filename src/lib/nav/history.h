#pragma once
// The window's history as the user can walk it: the launcher is a wall. Every launcher page starts
// afresh (a sign-out, the lock, a reconnect), so no Back may leave it for a page of the remote
// application shown before it, signed in, unlocked or from the engine's page cache; and no move
// may land on an earlier launcher page, whose state is gone.
#include <span>
#include <string>

namespace mh::nav {

// Whether the window may go back or forward across `passed`: the addresses of the history
// entries from the one it shows to the one it goes to, both included, as far as the web view
// names them. Refused whenever one of them is a launcher page.
bool history_move_allowed(std::span<const std::string> passed);

}  // namespace mh::nav
