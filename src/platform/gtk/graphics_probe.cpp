/*
 * Chooses the compositing policy in two stages, so the cheap one can spare the costly one. A
 * listing of device folders comes first, and EGL is asked only when that listing shows a GPU
 * device. The EGL stage turns the GDK display into an EGL one, reads the driver's name and, if
 * that is not enough, makes a short-lived context to read the renderer string. A step that fails
 * reports no error: its fact keeps its default, and the policy is chosen from what was filled in.
 */
#include "platform/gtk/graphics_probe.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace mh::gtk {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER, without pulling in a GL header
using GetString = const unsigned char* (*)(unsigned);
using GetDriverName = const char* (*)(EGLDisplay);

EGLDisplay egl_display_of(GdkDisplay* display) {
  if (!display) return EGL_NO_DISPLAY;
#ifdef GDK_WINDOWING_X11
  // One GTK build can carry both backends, so the display's type is tested at run time: the native
  // handle must match the platform passed to EGL.
  if (GDK_IS_X11_DISPLAY(display))
    return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display))
    return eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
#endif
  return EGL_NO_DISPLAY;
}

std::string renderer_of(EGLDisplay display) {
  // Whatever the engine has current on this thread is put back afterwards.
  const EGLenum api = eglQueryAPI();
  const EGLDisplay previous_display = eglGetCurrentDisplay();
  const EGLContext previous_context = eglGetCurrentContext();
  const EGLSurface previous_draw = eglGetCurrentSurface(EGL_DRAW);
  const EGLSurface previous_read = eglGetCurrentSurface(EGL_READ);

  std::string renderer;
  const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    // Made without a config and later bound without a surface, so nothing is drawn or allocated
    // for a window. A driver that cannot do either leaves the renderer empty.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
      if (get_string && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // Copied while the context is still alive, because the returned string belongs to GL.
        if (const unsigned char* text = get_string(kGlRenderer)) renderer = reinterpret_cast<const char*>(text);
      }
      // Unbound first, since EGL puts off destroying a context that is still current.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
  }
  if (previous_context != EGL_NO_CONTEXT)
    eglMakeCurrent(previous_display, previous_draw, previous_read, previous_context);
  eglBindAPI(api);
  return renderer;
}

}  // namespace

GraphicsFacts read_graphics_facts(GdkDisplay* display) {
  GraphicsFacts facts;
  const EGLDisplay egl = egl_display_of(display);
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return facts;
  facts.display = true;
  if (auto driver_name = reinterpret_cast<GetDriverName>(eglGetProcAddress("eglGetDisplayDriverName")))
    if (const char* name = driver_name(egl)) facts.driver = name;
  if (needs_renderer(facts)) facts.renderer = renderer_of(egl);
  return facts;
}

std::vector<std::string> device_names() {
  std::vector<std::string> names;
  // A folder that cannot be opened adds no names. With /dev/dri/card0 present, the two calls give
  // "dri" and then "dri/card0".
  const auto add_folder = [&names](const char* folder, const char* prefix) {
    GDir* dir = g_dir_open(folder, 0, nullptr);
    if (!dir) return;
    while (const char* name = g_dir_read_name(dir)) names.push_back(std::string(prefix) + name);
    g_dir_close(dir);
  };
  add_folder("/dev", "");
  add_folder("/dev/dri", "dri/");
  return names;
}

AccelerationPolicy probe_acceleration_policy(GdkDisplay* display) {
  // Initialising EGL on the window's display only to hear "software" took about 30 ms of the
  // shell's start, all before the web view could be made.
  if (!lists_gpu_device(device_names())) return AccelerationPolicy::Never;
  return choose_acceleration_policy(read_graphics_facts(display));
}

void apply_acceleration_policy(WebKitSettings* settings, AccelerationPolicy policy) {
  if (policy == AccelerationPolicy::Never)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace mh::gtk
