/*
 * Blocks the calling thread with an ownerless error box until the user dismisses it.
 */
#include <windows.h>

#include <string>

#include "platform/win32/webview_shell.h"

namespace mh::win32 {

void show_message_box(std::wstring_view title, std::wstring_view text) {
  // A view need not end in a null character, which MessageBoxW relies on.
  std::wstring title_text(title), body(text);
  MessageBoxW(nullptr, body.c_str(), title_text.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace mh::win32
