#pragma once
// The window's size and place on its monitor, in physical pixels: the manifest's logical size
// scaled to the monitor's DPI (the process is per-monitor DPI aware), framed, kept inside the
// work area and centred there when asked. A plain function, beside the few readings of the
// system it needs. The lowest Windows this client starts on is Windows 10 version 1507; the DPI
// functions of later versions are looked up when the window needs them, with the older ones in
// their place.
#include <windows.h>

#include <optional>

namespace mh::win32 {

// `frame`: what the window's frame adds around an empty client rectangle at `dpi` (left and top
// negative), as AdjustWindowRectExForDpi gives it. `at`: the window's top-left corner when it
// is not to be centred.
RECT place_window(SIZE logical, UINT dpi, const RECT& frame, const RECT& work, std::optional<POINT> at);

// The outer size of a window whose client area is `logical` at `dpi`.
SIZE framed_size(SIZE logical, UINT dpi, const RECT& frame);

// The DPI of the monitor the window is on (GetDpiForWindow, from Windows 10 version 1607), or
// the screen's where the system has no such call.
UINT window_dpi(HWND window);
// The frame of a window of `style` at `dpi` (AdjustWindowRectExForDpi where there is one).
RECT frame_at_dpi(DWORD style, UINT dpi);
// The work area of the monitor the window is on.
RECT work_area_of(HWND window);

}  // namespace mh::win32
