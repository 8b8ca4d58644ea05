// The hardware-acceleration policy: which facts about GL mean software or no GL (never
// composite), which keep the engine's default, when the renderer has to be read at all, and what
// the probe reads on Xvfb, which offers no direct rendering, and what a page keeps where the views
// never composite.
#include "platform/gtk/acceleration_policy.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtk_test_support.h"
#include "platform/gtk/graphics_probe.h"
#include "platform/gtk/web_context.h"

namespace {

using mh::gtk::AccelerationPolicy;
using mh::gtk::GraphicsFacts;

// A set of facts with the two answers expected for it. The facts are given in the order display,
// driver, renderer.
struct PolicyCase {
  const char* name;
  GraphicsFacts facts;
  // Whether display and driver leave the question open, so that the renderer text has to be read.
  // It stays true in rows that already carry that text.
  bool reads_renderer;
  AccelerationPolicy policy;
};

// Without a display the answer is never. A driver name such as swrast or iris settles it alone,
// but an empty name, zink, virtio_gpu and d3d12 say nothing about what finally draws, so there the
// renderer text decides. If that text is empty too, the policy falls to never: {true, "zink", ""}
// gives never, while zink over a Radeon keeps the default.
TEST(AccelerationPolicy, FollowsWhatDrawsGl) {
  const AccelerationPolicy never = AccelerationPolicy::Never;
  const AccelerationPolicy keep = AccelerationPolicy::EngineDefault;
  const PolicyCase cases[] = {
      {"no EGL display at all", {false, "", ""}, false, never},
      {"no EGL display, whatever else was noted", {false, "iris", "Mesa Intel(R) UHD Graphics 620"}, false, never},
      {"Mesa's software driver by name", {true, "swrast", ""}, false, never},
      {"the software driver on a render node", {true, "kms_swrast", ""}, false, never},
      {"software driver name in capitals", {true, "SWRAST", ""}, false, never},
      {"a GPU driver by name", {true, "iris", ""}, false, keep},
      {"an AMD GPU driver", {true, "radeonsi", ""}, false, keep},
      {"no driver name, llvmpipe renders", {true, "", "llvmpipe (LLVM 15.0.6, 256 bits)"}, true, never},
      {"no driver name, softpipe renders", {true, "", "softpipe"}, true, never},
      {"no driver name, the old swrast renders", {true, "", "Software Rasterizer"}, true, never},
      {"no driver name, a GPU renders", {true, "", "NVIDIA GeForce RTX 3060/PCIe/SSE2"}, true, keep},
      {"no driver name and no context could be made", {true, "", ""}, true, never},
      {"zink over a GPU", {true, "zink", "zink Vulkan 1.3(AMD Radeon RX 6600 (RADV NAVI23))"}, true, keep},
      {"zink over lavapipe",
       {true, "zink", "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))"},
       true,
       never},
      {"zink without a renderer read", {true, "zink", ""}, true, never},
      {"virgl over a host GPU", {true, "virtio_gpu", "virgl (Mesa Intel(R) Xe Graphics (TGL GT2))"}, true, keep},
      {"virgl over a host's llvmpipe", {true, "virtio_gpu", "virgl (LLVMPIPE (LLVM 15.0.6, 256 bits))"}, true, never},
      {"d3d12 over WARP", {true, "d3d12", "D3D12 (Microsoft Basic Render Driver) swiftshader"}, true, never},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mh::gtk::needs_renderer(c.facts), c.reads_renderer) << c.name;
    EXPECT_EQ(mh::gtk::choose_acceleration_policy(c.facts), c.policy) << c.name;
  }
}

// Matching ignores case and finds the name within a longer text, for driver and renderer names
// alike. The empty text is not software here; that a missing renderer still means never is decided
// by the policy, not by this function.
TEST(AccelerationPolicy, SoftwareRendererNames) {
  const std::pair<const char*, bool> cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"LLVMPIPE", true},
      {"softpipe", true},
      {"swrast", true},
      {"kms_swrast", true},
      {"Software Rasterizer", true},
      {"", false},
      {"iris", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},  // LLVM alone is no llvmpipe
      {"Software", false},
  };
  for (const auto& [text, software] : cases) EXPECT_EQ(mh::gtk::is_software_renderer(text), software) << text;
}

// Names are relative to /dev, as device_names() gives them. One GPU node in the list is enough,
// and an empty list has none.
TEST(AccelerationPolicy, GpuDevicesByTheirNodes) {
  using Names = std::vector<std::string>;
  const std::pair<Names, bool> cases[] = {
      {{}, false},
      {{"null", "tty0", "fb0"}, false},
      {{"dri/card0", "dri/by-path"}, false},  // a display controller alone draws nothing of GL
      {{"renderD128"}, false},                // a render node is one under dri/
      {{"dri/card0", "dri/renderD128"}, true},
      {{"dri/renderD129"}, true},
      {{"nvidiactl", "nvidia0"}, true},
      {{"nvidia-modeset"}, true},
      {{"dxg"}, true},
  };
  for (const auto& [names, gpu] : cases) {
    // Joins the names so that a failure shows which list was judged.
    std::string shown;
    for (const auto& name : names) shown += name + " ";
    EXPECT_EQ(mh::gtk::lists_gpu_device(names), gpu) << shown;
  }
}

// Compares the probe's list with the real folder of the machine, so it holds with or without a
// GPU.
TEST(GraphicsProbe, DeviceNamesAreThoseOfDevAndItsDriFolder) {
  const auto names = mh::gtk::device_names();
  const auto listed = [&names](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // /dev/null exists on any Linux system, so its absence would mean that /dev itself was not read.
  EXPECT_TRUE(listed("null"));
  // The folder may be missing, as on a machine without a graphics device; then only the check
  // above applies. Subfolders such as by-path must be listed too.
  if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) EXPECT_TRUE(listed(std::string("dri/") + name)) << name;
    g_dir_close(dir);
  }
}

TEST(GraphicsProbe, TheTestsOwnXvfbIsSoftwareAndNeverComposites) {
  MH_REQUIRE_DISPLAY();
  // A session's own display may have a GPU behind it, and the expectations below would not hold
  // there.
  if (mh_test::display_state().xvfb <= 0) GTEST_SKIP() << "a display of the session's own, not the tests' Xvfb";
  GdkDisplay* display = gdk_display_get_default();

  const GraphicsFacts facts = mh::gtk::read_graphics_facts(display);
  // Xvfb offers no direct rendering: GL on it can only be Mesa's software rasterizer, or none.
  if (facts.display) {
    // Either text may give the software away, as the renderer can be left empty when the driver
    // name has settled the matter.
    EXPECT_TRUE(mh::gtk::is_software_renderer(facts.driver) || mh::gtk::is_software_renderer(facts.renderer))
        << "driver '" << facts.driver << "', renderer '" << facts.renderer << "'";
  }
  // Holds for both outcomes: a software rasterizer, and no GL at all.
  EXPECT_EQ(mh::gtk::choose_acceleration_policy(facts), AccelerationPolicy::Never);

  WebKitSettings* settings = webkit_settings_new();
  // Starting from ALWAYS proves that the NEVER read back below was set by
  // apply_acceleration_policy and was not there before.
  ASSERT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS)
      << "the engine's default changed; the policy above assumes it composites";
  // Goes through the probe's single entry point, where the lines above read the facts and chose
  // the policy in two steps.
  mh::gtk::apply_acceleration_policy(settings, mh::gtk::probe_acceleration_policy(display));
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_object_unref(settings);
}

// A view that never composites, on a context built for such views (without the engine's renderer
// for GL buffers), still runs WebGL: the page reads its drawing back and the window shows it.
// Broken if building the context that way took GL from the web process or its canvases.
TEST(GraphicsProbe, WebGlStillDrawsWhereViewsNeverComposite) {
  MH_REQUIRE_DISPLAY();
  mh::gtk::WebContextOptions options;
  options.composites = false;
  // The scheme handler answers with an empty response; the page is loaded from a string and asks
  // for nothing.
  WebKitWebContext* context =
      mh::gtk::create_web_context(options, [](std::string_view) { return mh::gtk::SchemeResponse{}; });
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  // The context can only be given while the view is constructed, hence g_object_new with the
  // property.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  mh::gtk::apply_acceleration_policy(webkit_web_view_get_settings(view), AccelerationPolicy::Never);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // The body is blue and the canvas is cleared to red, so a canvas that never reached the window
  // shows as 0,0,255. preserveDrawingBuffer keeps the drawing after it has been presented; without
  // it the later readPixels could find an emptied buffer.
  webkit_web_view_load_html(view,
                            "<body style='margin:0;background:#0000ff'>"
                            "<canvas id='c' width='200' height='200' style='display:block'></canvas><script>"
                            "const gl = c.getContext('webgl', {preserveDrawingBuffer: true});"
                            "if (gl) { gl.clearColor(1, 0, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT); }</script>",
                            "about:blank");
  mh_test::wait_for_load(view);

  // Asking the canvas for its context again returns the one the page drew with. The result comes
  // back as JSON, hence the quotes within the expected text.
  EXPECT_EQ(mh_test::evaluate(view,
                              "const gl = document.getElementById('c').getContext('webgl');"
                              "if (!gl) return 'no WebGL';"
                              "const pixel = new Uint8Array(4);"
                              "gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);"
                              "return Array.from(pixel).join(',');"),
            "\"255,0,0,255\"");
  // Lives outside the loop so that the failure message can name the last colour seen.
  std::string shown;
  // A finished load does not mean the window has been painted, so the pixel is read again until it
  // turns red or the wait gives up. Point 50,50 lies well inside the canvas, which fills 200 by
  // 200 from the corner because the body has no margin.
  const bool red = mh_test::spin_until([&] {
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 50, 50, 1, 1);
    if (!pixel) return false;
    const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
    shown = std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
    // The colours were copied into `shown` first, since `rgb` points into memory the pixbuf owns.
    g_object_unref(pixel);
    return shown == "255,0,0";
  });
  EXPECT_TRUE(red) << "the window shows " << shown << " where the canvas is";
  // Destroying the window takes the view with it, before the test gives up its own reference to
  // the context.
  gtk_widget_destroy(window);
  g_object_unref(context);
}

// A null display must be accepted and reported as a fact, giving the same answer as the first row
// of the policy table.
TEST(GraphicsProbe, NoDisplayMeansNoGl) {
  const GraphicsFacts facts = mh::gtk::read_graphics_facts(nullptr);
  EXPECT_FALSE(facts.display);
  EXPECT_EQ(mh::gtk::choose_acceleration_policy(facts), AccelerationPolicy::Never);
}

}  // namespace

MH_GTK_TEST_MAIN()
