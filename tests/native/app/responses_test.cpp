#include "lib/app/responses.h"

#include <gtest/gtest.h>

namespace mh::app {
namespace {

// Broken if a file the web view cannot show vanished without a download, an error page or "no
// content" answer became a file, or a page could show the launcher in a frame of its own.
TEST(TreatResponse, DownloadsWhatCannotBeShownAndRefusesTheLauncherInAFrame) {
  struct Case {
    bool main_frame;
    const char* uri;
    bool shown;
    unsigned status;
    ResponseTreatment expected;
  } cases[] = {
      {true, "https://gw.example/setup.msi", false, 200, ResponseTreatment::Download},
      {true, "https://gw.example/part.bin", false, 206, ResponseTreatment::Download},
      {true, "data:application/octet-stream,x", false, 0, ResponseTreatment::Download},
      {false, "https://gw.example/setup.msi", false, 200, ResponseTreatment::Download},
      {true, "https://gw.example/", true, 200, ResponseTreatment::WebViewDefault},
      {true, "https://gw.example/empty", false, 204, ResponseTreatment::WebViewDefault},
      {true, "https://gw.example/moved", false, 302, ResponseTreatment::WebViewDefault},
      {true, "https://gw.example/missing", false, 404, ResponseTreatment::WebViewDefault},
      {true, "https://gw.example/broken", false, 500, ResponseTreatment::WebViewDefault},
      {true, "mh-launcher://localhost/index.html", true, 200, ResponseTreatment::WebViewDefault},
      {false, "mh-launcher://localhost/index.html", true, 200, ResponseTreatment::Refuse},
      {false, "mh-launcher://localhost/logo.png", true, 200, ResponseTreatment::Refuse},
      {false, "mh-launcher://elsewhere/", true, 404, ResponseTreatment::Refuse},
      {false, "https://gw.example/mh-launcher:", true, 200, ResponseTreatment::WebViewDefault},
      {false, "mh-launcherx://localhost/", true, 200, ResponseTreatment::WebViewDefault},
  };
  for (const auto& c : cases)
    EXPECT_EQ(treat_response({c.main_frame, c.uri, c.shown, c.status}), c.expected)
        << c.uri << (c.main_frame ? " (window)" : " (frame)") << " " << c.status;
}

}  // namespace
}  // namespace mh::app
