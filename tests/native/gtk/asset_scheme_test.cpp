// The launcher scheme: answers from the asset set with every header, only on the launcher host,
// and the web view receives those headers (the content policy among them).
#include <gmock/gmock.h>

#include "gtk_test_support.h"
#include "launcher_assets.h"
#include "platform/gtk/asset_scheme.h"
#include "platform/gtk/web_context.h"

#include <nlohmann/json.hpp>

namespace {

using ::testing::Contains;
using ::testing::Pair;
using ::testing::StartsWith;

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

TEST(LauncherResponse, ServesTheAssetWithAllItsHeaders) {
  // Fails when the scheme answer loses the asset's Content-Type or the document's policy.
  const auto& manifest = test_manifest();
  for (const auto* uri : {"mh-launcher://localhost/index.html", "mh-launcher://localhost/index.html?logged_out=1",
                          "mh-launcher://localhost/"}) {
    SCOPED_TRACE(uri);
    const auto response = mh::gtk::launcher_response(manifest, uri);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kIndex);
    EXPECT_THAT(response.content_type, StartsWith("text/html"));
    EXPECT_EQ(header(response, "Content-Type"), response.content_type);
    EXPECT_THAT(header(response, "Content-Security-Policy"), StartsWith("default-src"));
  }
  const auto script = mh::gtk::launcher_response(manifest, "mh-launcher://localhost/main.js");
  EXPECT_EQ(script.body, kScript);
  EXPECT_EQ(header(script, "Content-Security-Policy"), "");
}

TEST(LauncherResponse, AnswersNotFoundOffTheLauncherHostOrAsset) {
  // Fails when another host of the scheme, or a path outside the asset set, gets content.
  const auto& manifest = test_manifest();
  for (const auto* uri :
       {"mh-launcher://localhost/missing.js", "mh-launcher://evil/index.html",
        "mh-launcher://localhost:8080/index.html", "mh-launcher://user@other/index.html", "not a uri"}) {
    SCOPED_TRACE(uri);
    const auto response = mh::gtk::launcher_response(manifest, uri);
    EXPECT_EQ(response.status, 404);
    EXPECT_NE(response.body, kIndex);
  }
}

TEST(LauncherScheme, WebViewReceivesEveryHeader) {
  // Fails when the response headers are not handed to WebKit (it then enforces no policy).
  MH_REQUIRE_DISPLAY();
  const auto& manifest = test_manifest();
  WebKitWebContext* context = mh::gtk::create_web_context(
      {}, [&manifest](std::string_view uri) { return mh::gtk::launcher_response(manifest, uri); });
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
  const auto served = mh::gtk::launcher_response(manifest, "mh-launcher://localhost/index.html");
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
