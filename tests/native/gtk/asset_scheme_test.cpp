// The launcher scheme: the web view receives every header of the launcher's answers (the content
// policy among them) and enforces the policy.
#include <gmock/gmock.h>

#include "gtk_test_support.h"
#include "launcher_assets.h"
#include "platform/gtk/asset_scheme.h"
#include "platform/gtk/web_context.h"

#include <nlohmann/json.hpp>

namespace {

constexpr std::string_view kIndex =
    "<!doctype html><html><head><title>Moonharbor</title></head><body>launcher</body></html>";
constexpr std::string_view kScript = "console.log('launcher');\n";

const mh::manifest::AppManifest& test_manifest() {
  static const mh_test::LauncherAssets assets(kIndex, kScript);
  return assets.manifest;
}

std::string header(const mh::gtk::SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return {};
}

TEST(LauncherScheme, WebViewReceivesEveryHeader) {
  // Fails when the response headers are not handed to WebKit (it then enforces no policy).
  MH_REQUIRE_DISPLAY();
  const auto& manifest = test_manifest();
  WebKitWebContext* context = mh::gtk::create_web_context(
      {}, [&manifest](std::string_view uri) { return mh::manifest::launcher_reply(manifest, uri); });
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "mh-launcher://localhost/index.html");
  mh_test::wait_for_load(view);

  WebKitURIResponse* response = webkit_web_resource_get_response(webkit_web_view_get_main_resource(view));
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
  // The page reads the headers back as the network layer delivered them.
  const auto served = mh::manifest::launcher_reply(manifest, "mh-launcher://localhost/index.html");
  EXPECT_EQ(mh_test::evaluate(view,
                              "const r = await fetch(location.href);"
                              "return [r.headers.get('content-type'), r.headers.get('content-security-policy')];"),
            nlohmann::json::array({served.content_type, header(served, "Content-Security-Policy")}).dump());
  // And enforces the policy: inline script is not among the document's allowed sources.
  EXPECT_EQ(mh_test::evaluate(view,
                              "const s = document.createElement('script');"
                              "s.textContent = 'window.__inline = 1'; document.body.appendChild(s);"
                              "return typeof window.__inline;"),
            "\"undefined\"");
  EXPECT_EQ(mh_test::evaluate(view, "return [location.origin, isSecureContext];"),
            "[\"mh-launcher://localhost\",true]");
  EXPECT_EQ(mh_test::evaluate(view, "return document.body.firstChild.textContent;"), "\"launcher\"");

  gtk_widget_destroy(window);
  g_object_unref(context);
}

TEST(DataDirectories, AreNamedAfterTheBundleUnderTheXdgHomes) {
  // Fails when website data goes elsewhere than the bundle's folders (storage would not persist
  // where the user's profile keeps it).
  const auto dirs = mh::gtk::data_directories("com.quillmarket.client");
  EXPECT_EQ(dirs.data, std::string(g_get_user_data_dir()) + "/com.quillmarket.client");
  EXPECT_EQ(dirs.cache, std::string(g_get_user_cache_dir()) + "/com.quillmarket.client");
}

}  // namespace

MH_GTK_TEST_MAIN()
