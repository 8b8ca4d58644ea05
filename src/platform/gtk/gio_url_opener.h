#pragma once
// The system's default handler for an address, through GIO's registered applications.
#include "lib/seams/url_opener.h"

namespace mh::gtk {

class GioUrlOpener final : public platform::UrlOpener {
 public:
  // Names no application and passes no launch context: GIO picks the default handler for the
  // address's scheme. The error is GIO's own message.
  std::expected<void, std::string> open(const std::string& uri) override;
};

}  // namespace mh::gtk
