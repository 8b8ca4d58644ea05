#include "platform/gtk/web_context.h"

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

// Loopback names a test gateway answers on; the certificate is trusted for these hosts only.
constexpr const char* kLoopbackHosts[] = {"localhost", "127.0.0.1", "::1"};

void trust_certificate_for_loopback(WebKitWebContext* context, const std::string& file) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &error);
  if (!certificate) {
    g_clear_error(&error);
    return;
  }
  for (const char* host : kLoopbackHosts) webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
  g_object_unref(certificate);
}

}  // namespace

WebKitWebContext* create_web_context(const WebContextOptions& options, AssetServer serve) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (options.bundle_id.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    const auto dirs = data_directories(options.bundle_id);
    manager = webkit_website_data_manager_new("base-data-directory", dirs.data.c_str(), "base-cache-directory",
                                              dirs.cache.c_str(), nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  register_launcher_scheme(context, std::move(serve));
  if (options.automation) webkit_web_context_set_automation_allowed(context, TRUE);
  if (!options.trusted_certificate_file.empty()) trust_certificate_for_loopback(context, options.trusted_certificate_file);
  return context;
}

}  // namespace mh::gtk
