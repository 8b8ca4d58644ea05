#pragma once
// No browser navigation the client does not offer: the web view's context menu keeps only its
// clipboard and text-editing items (no Back, Forward, Stop, Reload, no opening or saving of
// links), and no move through the history leaves, reaches or crosses a launcher page
// (nav::history_move_allowed), whether it comes from a key, a mouse button or a page script.
#include <webkit2/webkit2.h>

namespace mh::gtk {

// Whether a context-menu item with this stock action stays: copying, cutting, pasting, selecting,
// deleting and the text input helpers (spelling, input methods, emoji).
bool keeps_context_menu_action(WebKitContextMenuAction action);

// Removes what keeps_context_menu_action refuses, and separators left at either end or doubled.
void trim_context_menu(WebKitContextMenu* menu);

// Connects the view's "context-menu" (a menu left empty is not shown) and its navigation policy
// for history moves, and turns the page cache off, so that a page the user left can only come
// back by loading anew.
void keep_history_to_the_launcher(WebKitWebView* view);

}  // namespace mh::gtk
