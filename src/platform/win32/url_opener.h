#pragma once
// The system's default handler for an address, through the shell's open verb (the default
// browser for web addresses, the mail program for mailto:).
#include "lib/seams/url_opener.h"

namespace mh::win32 {

platform::UrlOpener& shell_execute_url_opener();

}  // namespace mh::win32
