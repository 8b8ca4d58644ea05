#pragma once
// Windows speaks UTF-16; the core speaks UTF-8. Conversions and the system's error texts.
#include <string>
#include <string_view>

namespace mh::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an error code (GetLastError, HRESULT), trailing line break and blanks
// removed; the code itself when the system has no message for it.
std::string error_text(unsigned long code);
// The message of GetLastError() as it stands now.
std::string last_error_text();

}  // namespace mh::win32
