#pragma once
// WebKitGTK's side of failed window loads: its errors read as nav::LoadFailure, and a failed
// official load brings the launcher back instead of the engine's error page.
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "lib/nav/load_failure.h"

namespace mh::gtk {

// The error of "load-failed" in the terms of nav::LoadFailure: the network and name-resolution
// errors of GIO and the HTTP stack, and the engine's transport errors, are Network; GIO's TLS
// errors are Tls; a cancelled load and every rule of the engine or the shell are Other.
nav::LoadFailure classify_load_error(const GError* error);

// Answers the view's "load-failed" (the window's own document only) for official loads that
// reached no server: the launcher's unreachable route loads instead of the error page.
// `official_origins` must outlive the view.
void recover_failed_official_loads(WebKitWebView* view, const std::vector<std::string>& official_origins);

}  // namespace mh::gtk
