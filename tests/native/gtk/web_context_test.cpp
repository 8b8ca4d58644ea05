// The web context's folders: the website data (cookies, local storage with the signed-in
// session) and its cache belong to the user alone.
#include "platform/gtk/web_context.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gtk_test_support.h"

namespace {

constexpr const char* kBundle = "com.quillmarket.client";

unsigned mode_of(const std::string& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Broken if another local user could read the session's cookies and storage: the folders made
// 0755 (the default), or an older build's 0755 folder left as it was.
TEST(WebContext, DataAndCacheFoldersAreTheUsersAlone) {
  MH_REQUIRE_DISPLAY();
  const auto dirs = mh::gtk::data_directories(kBundle);
  std::filesystem::create_directories(dirs.data);
  chmod(dirs.data.c_str(), 0755);  // left by an older build
  std::filesystem::remove_all(dirs.cache);

  mh::gtk::WebContextOptions options;
  options.bundle_id = kBundle;
  WebKitWebContext* context =
      mh::gtk::create_web_context(options, [](std::string_view) { return mh::gtk::SchemeResponse{}; });
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(mode_of(dirs.data), 0700u) << dirs.data;
  EXPECT_EQ(mode_of(dirs.cache), 0700u) << dirs.cache;
  g_object_unref(context);
}

// A context for views that never composite is built with an engine switch in the environment.
// Broken if the switch stayed there, for everything the client starts later (the browser, an
// installer, the restarted client) to inherit, or if it replaced a value the user had set.
TEST(WebContext, BuiltForViewsThatNeverCompositeLeavesTheEnvironmentAsItWas) {
  MH_REQUIRE_DISPLAY();
  constexpr const char* kSwitch = "WEBKIT_DISABLE_DMABUF_RENDERER";
  const std::optional<std::string> befores[] = {std::nullopt, "0"};
  for (const auto& before : befores) {
    if (before)
      g_setenv(kSwitch, before->c_str(), TRUE);
    else
      g_unsetenv(kSwitch);
    mh::gtk::WebContextOptions options;
    options.composites = false;
    WebKitWebContext* context =
        mh::gtk::create_web_context(options, [](std::string_view) { return mh::gtk::SchemeResponse{}; });
    ASSERT_NE(context, nullptr);
    const char* after = g_getenv(kSwitch);
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, before) << before.value_or("(not set)");
    g_object_unref(context);
  }
  g_unsetenv(kSwitch);
}

}  // namespace

int main(int argc, char** argv) { return mh_test::run_gtk_tests_in_own_homes(argc, argv); }
