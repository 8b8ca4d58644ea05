/*
 * Passes content rules to WebKit's filter store, which compiles them asynchronously, and attaches
 * the result to a content manager. The save outlives the starting call, so a heap record carries
 * what completion needs. The completion handler frees that record on success and failure alike.
 */
#include "platform/gtk/window_blocker.h"

#include <glib/gstdio.h>

namespace mh::gtk {

namespace {

constexpr const char* kFilterIdentifier = "moonharbor-window-guard";

struct Pending {
  WebKitUserContentManager* manager;
  std::function<void()> ready;
};

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter) {
    webkit_user_content_manager_add_filter(pending->manager, filter);
    webkit_user_content_filter_unref(filter);
    // An exception must not unwind into GLib's C frames, and the releases below still have to run.
    try {
      if (pending->ready) pending->ready();
    } catch (...) {
    }
  }
  g_clear_error(&error);
  g_object_unref(pending->manager);
  // Drops the creation reference that install_window_blocker left held for the save.
  g_object_unref(store);
  delete pending;
}

}  // namespace

void install_window_blocker(WebKitUserContentManager* manager, const std::string& rules,
                            const std::string& store_directory, std::function<void()> ready) {
  if (store_directory.empty()) return;
  g_mkdir_with_parents(store_directory.c_str(), 0700);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_directory.c_str());
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  // The extra reference keeps the manager alive until on_saved runs, even if other owners let go
  // first.
  auto* pending = new Pending{WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)), std::move(ready)};
  webkit_user_content_filter_store_save(store, kFilterIdentifier, source, nullptr, on_saved, pending);
  g_bytes_unref(source);
}

}  // namespace mh::gtk
