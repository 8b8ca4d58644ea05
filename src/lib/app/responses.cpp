/*
 * Sorts a response into one of three treatments: refused, left to the web view or downloaded.
 * Frames inside the page are held to stricter rules than the main frame, and those checks run
 * first.
 */
#include "lib/app/responses.h"

#include <cctype>

#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"

namespace mh::app {

bool is_attachment(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  constexpr std::string_view kAttachment = "attachment";
  if (value.size() < kAttachment.size()) return false;
  for (std::size_t i = 0; i < kAttachment.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != kAttachment[i]) return false;
  // What follows the word must end it: "Attachment; filename=a" counts, "attachments" does not.
  const auto rest = value.substr(kAttachment.size());
  return rest.empty() || rest.front() == ';' || rest.front() == ' ' || rest.front() == '\t';
}

namespace {

constexpr unsigned kNoContent = 204;

// No content, redirects and errors carry no file to save, so they are never downloads, whatever
// their type.
bool passes_on(const NavigationResponse& response) { return response.status == kNoContent || response.status >= 300; }

}  // namespace

bool becomes_download(const NavigationResponse& response) {
  return !passes_on(response) && (response.attachment || !response.web_view_shows_type);
}

ResponseTreatment treat_response(const NavigationResponse& response) {
  if (!response.main_frame && nav::is_launcher_address(response.uri)) return ResponseTreatment::Refuse;
  if (becomes_download(response) && !response.main_frame) {
    const std::string frame_origin = nav::origin_of(response.uri);
    // A frame may cause a download only from the window page's own origin; an empty origin is
    // refused even if both are empty.
    if (frame_origin.empty() || frame_origin != nav::origin_of(response.window_document))
      return ResponseTreatment::Refuse;
  }
  if (response.web_view_shows_type || passes_on(response)) return ResponseTreatment::WebViewDefault;
  return ResponseTreatment::Download;
}

}  // namespace mh::app
