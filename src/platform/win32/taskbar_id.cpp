/*
 * Gives the process its taskbar identity, copying the view to get a null-terminated string.
 */
#include <windows.h>

#include <shobjidl.h>

#include <string>

#include "platform/win32/webview_shell.h"

namespace mh::win32 {

void set_process_taskbar_id(std::wstring_view id) { SetCurrentProcessExplicitAppUserModelID(std::wstring(id).c_str()); }

}  // namespace mh::win32
