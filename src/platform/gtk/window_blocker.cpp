#include "platform/gtk/window_blocker.h"

#include <glib/gstdio.h>

namespace mh::gtk {

namespace {

constexpr const char* kFilterIdentifier = "moonharbor-window-guard";

// The folder made under the system's temporary folder, or empty. Main thread only.
std::string& temporary_store() {
  static std::string* folder = new std::string;
  return *folder;
}

struct Pending {
  WebKitUserContentManager* manager;
  GBytes* source;
  std::vector<std::string> directories;  // still to try, the next first
  bool temporary_tried = false;
  std::function<void()> ready;
};

void try_next(Pending* pending);

void finish(Pending* pending) {
  g_bytes_unref(pending->source);
  g_object_unref(pending->manager);
  delete pending;
}

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  g_object_unref(store);
  g_clear_error(&error);
  if (!filter) {
    // The web view reports a folder it cannot write with the same error as rules that do not
    // compile, so each folder is tried; there are few.
    try_next(pending);
    return;
  }
  webkit_user_content_manager_add_filter(pending->manager, filter);
  webkit_user_content_filter_unref(filter);
  try {
    if (pending->ready) pending->ready();
  } catch (...) {
  }
  finish(pending);
}

std::string next_directory(Pending* pending) {
  while (!pending->directories.empty()) {
    std::string directory = std::move(pending->directories.front());
    pending->directories.erase(pending->directories.begin());
    if (!directory.empty() && g_mkdir_with_parents(directory.c_str(), 0700) == 0) return directory;
  }
  if (pending->temporary_tried) return {};
  pending->temporary_tried = true;
  // Made 0700 with a name nobody can guess or take first.
  gchar* made = g_dir_make_tmp("moonharbor-rules-XXXXXX", nullptr);
  if (!made) return {};
  temporary_store() = made;
  g_free(made);
  return temporary_store();
}

void try_next(Pending* pending) {
  const std::string directory = next_directory(pending);
  if (directory.empty()) {
    finish(pending);
    return;
  }
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(directory.c_str());
  webkit_user_content_filter_store_save(store, kFilterIdentifier, pending->source, nullptr, on_saved, pending);
}

}  // namespace

void install_window_blocker(WebKitUserContentManager* manager, const std::string& rules,
                            std::vector<std::string> store_directories, std::function<void()> ready) {
  auto* pending =
      new Pending{WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)), g_bytes_new(rules.data(), rules.size()),
                  std::move(store_directories), false, std::move(ready)};
  try_next(pending);
}

void remove_temporary_rule_store() {
  std::string& folder = temporary_store();
  if (folder.empty()) return;
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(folder.c_str(), name, nullptr);
      g_remove(path);
      g_free(path);
    }
    g_dir_close(dir);
  }
  g_rmdir(folder.c_str());
  folder.clear();
}

}  // namespace mh::gtk
