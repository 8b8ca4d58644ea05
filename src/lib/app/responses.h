#pragma once
// What the window does with the response of a navigation, before the web view shows it.
#include <string_view>

namespace mh::app {

struct NavigationResponse {
  bool main_frame;           // the window's own document, not a frame's
  std::string_view uri;      // the address the response is for
  bool web_view_shows_type;  // the web view can display its content type
  unsigned status;           // HTTP status; 0 for addresses without one
};

enum class ResponseTreatment { WebViewDefault, Download, Refuse };

// - A frame showing the launcher is refused: no page may frame it. Its content policy says so
//   (frame-ancestors 'none'), but WebKitGTK checks that directive only for responses from its
//   network process, never for the shell's own scheme; the Windows window refuses the document
//   at its resource handler as well.
// - A successful response the web view cannot show (an installer, octet-stream without
//   Content-Disposition) is downloaded, as every download a page starts; the web view would drop
//   it without a trace.
// - Everything else (what it shows, attachments, "no content", errors, redirects) stays with the
//   web view.
ResponseTreatment treat_response(const NavigationResponse& response);

}  // namespace mh::app
