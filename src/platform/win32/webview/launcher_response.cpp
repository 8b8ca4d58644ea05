/*
 * Reshapes the manifest's reply to a launcher address into the web view's response, moving headers
 * and body, with a reason text for 404 only.
 */
#include "platform/win32/webview/launcher_response.h"

namespace mh::win32 {

AssetResponse launcher_response(const manifest::AppManifest& manifest, std::string_view uri) {
  auto reply = manifest::launcher_reply(manifest, uri);
  AssetResponse response;
  response.status = reply.status;
  if (reply.status == 404) response.reason = "Not Found";
  response.headers = std::move(reply.headers);
  response.body = std::move(reply.body);
  return response;
}

}  // namespace mh::win32
