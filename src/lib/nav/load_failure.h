#pragma once
// A window load of an official server that never reached the server (it is down, unreachable or
// failed its TLS handshake) would leave the web engine's own error page: no button, in English,
// and a saved server that sends every later start back to it. The launcher comes back instead,
// so the user meets its offline state and its buttons.
#include <span>
#include <string>
#include <string_view>

namespace mh::nav {

// How a load failed, as each web view's error reads in these terms.
enum class LoadFailure {
  Network,  // no answer: refused, reset, unreachable, name not resolved, timed out
  Tls,      // the secure connection failed: certificate refused, handshake broken
  Other,    // stopped, refused by a rule of the shell, a download, a scheme the view cannot show
};

struct FailedLoad {
  bool main_frame;       // the window's own document, not a frame's
  std::string_view uri;  // the address that failed, as the web view serializes it
  LoadFailure failure;
};

// The reconnect route, telling the launcher that the server it entered did not answer: it holds
// auto-connect back and forgets the saved server, so the next start does not go there on its own.
inline constexpr std::string_view kRouteUnreachable = "index.html?reconnect=1&unreachable=1";

// The launcher address to load after `load` failed, or empty when the failure stays the web
// view's: a frame's, another host's, an answer the server did send (an HTTP error page is a
// page, not a failure), or a load something stopped on purpose.
std::string launcher_after_failed_load(const FailedLoad& load, std::span<const std::string> official_origins);

}  // namespace mh::nav
