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
      {false, "https://evil.example/setup.msi", false, 200, ResponseTreatment::Refuse},
      {false, "data:application/octet-stream,x", false, 0, ResponseTreatment::Refuse},
      {false, "https://evil.example/", true, 200, ResponseTreatment::WebViewDefault},
      {false, "https://evil.example/moved", false, 302, ResponseTreatment::WebViewDefault},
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
    EXPECT_EQ(treat_response({c.main_frame, c.uri, c.shown, c.status, false, "https://gw.example/app"}), c.expected)
        << c.uri << (c.main_frame ? " (window)" : " (frame)") << " " << c.status;
}

// Broken if a hidden frame of another site could stream an attachment into the download folder
// (with or without a click), or the window's own page and frames lost theirs.
TEST(TreatResponse, AttachmentsOfForeignFramesAreRefused) {
  struct Case {
    const char* why;
    bool main_frame;
    const char* uri;
    const char* window;
    ResponseTreatment expected;
  } cases[] = {
      {"the window's own attachment", true, "https://evil.example/endless", "https://gw.example/app",
       ResponseTreatment::WebViewDefault},
      {"a frame of the window's origin", false, "https://gw.example/report.pdf", "https://gw.example/app",
       ResponseTreatment::WebViewDefault},
      {"a foreign frame in an official page", false, "https://evil.example/endless", "https://gw.example/app",
       ResponseTreatment::Refuse},
      {"the same host on another port", false, "https://gw.example:8443/x", "https://gw.example/app",
       ResponseTreatment::Refuse},
      {"a frame in a page without an origin", false, "https://evil.example/x", "about:blank",
       ResponseTreatment::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(treat_response({c.main_frame, c.uri, true, 200, true, c.window}), c.expected) << c.why;
}

// Broken if an attachment went unnoticed for the frame rule, or an inline answer counted as one.
TEST(IsAttachment, ReadsTheDispositionType) {
  for (const char* yes : {"attachment", "attachment; filename=\"a.bin\"", "  Attachment;filename=a", "ATTACHMENT"})
    EXPECT_TRUE(is_attachment(yes)) << yes;
  for (const char* no : {"", "inline", "inline; filename=attachment", "attachments", "attachmentx; a=b"})
    EXPECT_FALSE(is_attachment(no)) << no;
}

}  // namespace
}  // namespace mh::app
