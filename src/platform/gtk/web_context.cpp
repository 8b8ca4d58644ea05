#include "platform/gtk/web_context.h"

#include <sys/stat.h>

#include <filesystem>

namespace mh::gtk {

DataDirectories data_directories(std::string_view bundle_id) {
  const std::string id(bundle_id);
  gchar* data = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  DataDirectories dirs{data, cache};
  g_free(data);
  g_free(cache);
  return dirs;
}

namespace {

// The website data holds the user's cookies and local storage, the signed-in session among them:
// readable by this user only. A folder left by an older build with wider rights is tightened.
void make_private_folder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
  (void)mkdir(folder.c_str(), 0700);
  (void)chmod(folder.c_str(), 0700);
}

// Views that never composite pass no GL buffers from the web process to the window, yet the engine
// sets up its renderer for them as the context is built unless this switch is on: GL contexts made
// in this process, which on Mesa's software driver cost about 70 ms of start-up and 6 MiB. The
// engine reads the switch then; it is taken out again at once, so that nothing started later (the
// browser, an installer, the restarted client) inherits it. A value of the user's own stays.
constexpr const char* kNoBufferRenderer = "WEBKIT_DISABLE_DMABUF_RENDERER";

}  // namespace

WebKitWebContext* create_web_context(const WebContextOptions& options, AssetServer serve) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (options.bundle_id.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    const auto dirs = data_directories(options.bundle_id);
    make_private_folder(dirs.data);
    make_private_folder(dirs.cache);
    manager = webkit_website_data_manager_new("base-data-directory", dirs.data.c_str(), "base-cache-directory",
                                              dirs.cache.c_str(), nullptr);
  }
  const bool switch_renderer_off = !options.composites && !g_getenv(kNoBufferRenderer);
  if (switch_renderer_off) g_setenv(kNoBufferRenderer, "1", TRUE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  if (switch_renderer_off) g_unsetenv(kNoBufferRenderer);
  g_object_unref(manager);

  register_launcher_scheme(context, std::move(serve));
  if (options.automation) webkit_web_context_set_automation_allowed(context, TRUE);
  return context;
}

}  // namespace mh::gtk
