/*
 * Works out a window's outer rectangle by pure arithmetic, kept apart from the system queries that
 * can supply its inputs. The logical size is scaled by DPI, the frame is added, and the result is
 * fitted to a work area. Size and frame must be for the same DPI, or the client area comes out
 * wrong.
 */
#include "platform/win32/webview/window_placement.h"

#include <algorithm>

namespace mh::win32 {

// A DPI of 0 counts as 96. At 144, a width of 1280 becomes 1920, and a frame from -8 to 8 makes it
// 1936.
SIZE framed_size(SIZE logical, UINT dpi, const RECT& frame) {
  const int scale = static_cast<int>(dpi ? dpi : USER_DEFAULT_SCREEN_DPI);
  return SIZE{MulDiv(logical.cx, scale, USER_DEFAULT_SCREEN_DPI) + (frame.right - frame.left),
              MulDiv(logical.cy, scale, USER_DEFAULT_SCREEN_DPI) + (frame.bottom - frame.top)};
}

RECT place_window(SIZE logical, UINT dpi, const RECT& frame, const RECT& work, std::optional<POINT> at) {
  const SIZE wanted = framed_size(logical, dpi, frame);
  // A large size on a small screen (1280 logical pixels at 150 % on a 1366-pixel laptop) would
  // put the frame off the screen, out of the user's reach.
  const LONG width = std::min(wanted.cx, work.right - work.left);
  const LONG height = std::min(wanted.cy, work.bottom - work.top);
  LONG x = work.left + (work.right - work.left - width) / 2;
  LONG y = work.top + (work.bottom - work.top - height) / 2;
  if (at) {
    // The capped width keeps the upper bound from falling below the lower, which std::clamp
    // requires. In a work area 0 to 1366, a window 800 wide asked for at 1000 lands at 566.
    x = std::clamp(at->x, work.left, work.right - width);
    y = std::clamp(at->y, work.top, work.bottom - height);
  }
  return RECT{x, y, x + width, y + height};
}

namespace {

template <typename Function>
Function* user32_function(const char* name) {
  // Windows 10 1507 lacks these; a static import would keep the executable from loading there.
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

UINT window_dpi(HWND window) {
  static auto* const dpi_for_window = user32_function<UINT WINAPI(HWND)>("GetDpiForWindow");
  if (dpi_for_window && window) {
    if (const UINT dpi = dpi_for_window(window)) return dpi;
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

RECT frame_at_dpi(DWORD style, UINT dpi) {
  static auto* const adjust_for_dpi =
      user32_function<BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, 0, 0};
  // Starting from an empty rectangle leaves just the borders in the result; no menu or extended
  // style is counted.
  if (!adjust_for_dpi || !adjust_for_dpi(&frame, style, FALSE, 0, dpi)) AdjustWindowRectEx(&frame, style, FALSE, 0);
  return frame;
}

RECT work_area_of(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // These values remain only if both queries below fail.
  RECT work{0, 0, 1024, 768};
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor))
    work = monitor.rcWork;
  else
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

}  // namespace mh::win32
