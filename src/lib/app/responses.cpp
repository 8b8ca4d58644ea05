#include "lib/app/responses.h"

#include "lib/nav/launcher_origin.h"

namespace mh::app {

ResponseTreatment treat_response(const NavigationResponse& response) {
  constexpr unsigned kNoContent = 204;
  if (!response.main_frame && nav::is_launcher_address(response.uri)) return ResponseTreatment::Refuse;
  if (response.web_view_shows_type || response.status == kNoContent || response.status >= 300)
    return ResponseTreatment::WebViewDefault;
  return ResponseTreatment::Download;
}

}  // namespace mh::app
