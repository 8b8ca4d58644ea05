#include "platform/gtk/history.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "lib/nav/history.h"

namespace mh::gtk {

bool keeps_context_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
    default:
      return false;
  }
}

void trim_context_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> drop;
  bool after_item = false;  // the last item kept so far is no separator
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // Kept only between two kept items: decided when the next one comes.
      if (!after_item || pending_separator)
        drop.push_back(item);
      else
        pending_separator = item;
      continue;
    }
    if (!keeps_context_menu_action(webkit_context_menu_item_get_stock_action(item))) {
      drop.push_back(item);
      continue;
    }
    after_item = true;
    pending_separator = nullptr;
  }
  if (pending_separator) drop.push_back(pending_separator);
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
}

namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  trim_context_menu(menu);
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: nothing to show
}

std::string item_uri(WebKitBackForwardListItem* item) {
  const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  return uri ? uri : "";
}

// The entries from the document the window shows to the one a history move goes to, both
// included. The list may already have made the target its current entry when the move is
// decided, so both are found by their addresses, each nearest to the current entry; when either
// is not in the list, the two addresses alone.
std::vector<std::string> entries_passed(WebKitWebView* view, const std::string& shown, const std::string& target) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  std::vector<std::string> back, forward;
  for (int i = -1; WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, i); --i)
    back.push_back(item_uri(item));
  for (int i = 1; WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, i); ++i)
    forward.push_back(item_uri(item));
  std::vector<std::string> entries(back.rbegin(), back.rend());
  const std::ptrdiff_t current = static_cast<std::ptrdiff_t>(entries.size());
  entries.push_back(item_uri(webkit_back_forward_list_get_current_item(list)));
  entries.insert(entries.end(), forward.begin(), forward.end());
  auto nearest = [&](const std::string& uri) -> std::ptrdiff_t {
    const auto size = static_cast<std::ptrdiff_t>(entries.size());
    for (std::ptrdiff_t distance = 0; distance < size; ++distance)
      for (std::ptrdiff_t at : {current - distance, current + distance})
        if (at >= 0 && at < size && entries[at] == uri) return at;
    return -1;
  };
  const auto from = nearest(shown), to = nearest(target);
  if (from < 0 || to < 0) return {shown, target};
  return std::vector<std::string>(entries.begin() + std::min(from, to), entries.begin() + std::max(from, to) + 1);
}

// The address of the document the window shows, as of its last committed load: while a move is
// decided the view may already name its target (a move that goes to another web process is
// decided once more there).
struct Shown {
  std::string document;
};

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<Shown*>(data)->document = uri ? uri : "";
}

gboolean on_history_move(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const auto passed = entries_passed(view, static_cast<Shown*>(data)->document, uri ? uri : "");
  if (nav::history_move_allowed(passed)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void keep_history_to_the_launcher(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  auto* shown = new Shown;
  g_object_set_data_full(G_OBJECT(view), "mh-shown-document", shown, [](gpointer p) { delete static_cast<Shown*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shown);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_history_move), shown);
}

}  // namespace mh::gtk
