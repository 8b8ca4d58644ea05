/*
 * Loads a module's application icon, sizing each side from the system metrics.
 */
#include "platform/win32/window_icon.h"

namespace mh::win32 {

// GetSystemMetrics returns 0 on failure, which LoadImageW would take as the resource's own size.
int icon_dimension(int reported) { return reported > 0 ? reported : 32; }

HICON load_application_icon(HMODULE module) {
  if (!module) module = GetModuleHandleW(nullptr);
  // Loaded without LR_SHARED, so the caller owns the icon and frees it with DestroyIcon.
  return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kApplicationIconId), IMAGE_ICON,
                                       icon_dimension(GetSystemMetrics(SM_CXICON)),
                                       icon_dimension(GetSystemMetrics(SM_CYICON)), LR_DEFAULTCOLOR));
}

}  // namespace mh::win32
