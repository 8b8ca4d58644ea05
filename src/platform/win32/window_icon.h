#pragma once
// The window's default icon: the application icon group, at the system's icon size.
#include <windows.h>

namespace mh::win32 {

inline constexpr int kApplicationIconId = 32512;

// The size the system reports for an icon dimension, 32 where it reports none.
int icon_dimension(int reported);

// The icon group of `module` (this executable when null) at the system's standard icon size; null
// when the module has no such group.
HICON load_application_icon(HMODULE module = nullptr);

}  // namespace mh::win32
