#pragma once
// What the window does with the response of a navigation, before the web view shows it.
#include <string_view>

namespace mh::app {

struct NavigationResponse {
  bool main_frame;                        // the window's own document, not a frame's
  std::string_view uri;                   // the address the response is for
  bool web_view_shows_type;               // the web view can display its content type
  unsigned status;                        // HTTP status; 0 for addresses without one
  bool attachment = false;                // Content-Disposition says "attachment": the web view downloads it
  std::string_view window_document = {};  // the address of the document the window shows
};

// Whether a Content-Disposition value asks for a download ("attachment", any case, parameters
// after it).
bool is_attachment(std::string_view content_disposition);

enum class ResponseTreatment { WebViewDefault, Download, Refuse };

// - A frame showing the launcher is refused: no page may frame it. Its content policy says so
//   (frame-ancestors 'none'), but WebKitGTK checks that directive only for responses from its
//   network process, never for the shell's own scheme; the Windows window refuses the document
//   at its resource handler as well.
// - A successful response the web view cannot show (an installer, octet-stream without
//   Content-Disposition) is downloaded, as every download a page starts; the web view would drop
//   it without a trace.
// - A frame whose response would be downloaded (either of the above, or an attachment) is
//   refused unless it is of the window's own origin: a hidden foreign frame in a page starts no
//   download, with or without a click.
// - Everything else (what it shows, attachments, "no content", errors, redirects) stays with the
//   web view.
ResponseTreatment treat_response(const NavigationResponse& response);

// Whether the web view makes a download of the response (an attachment, or a type it cannot
// show) unless the treatment refuses it.
bool becomes_download(const NavigationResponse& response);

}  // namespace mh::app
