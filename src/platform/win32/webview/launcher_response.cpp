#include "platform/win32/webview/launcher_response.h"

#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"

namespace mh::win32 {

namespace {

AssetResponse not_found() {
  AssetResponse response;
  response.status = 404;
  response.reason = "Not Found";
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  response.body = "Not found";
  return response;
}

}  // namespace

AssetResponse launcher_response(const manifest::AppManifest& manifest, std::string_view uri) {
  if (nav::origin_of(uri) != nav::kLauncherOrigin) return not_found();
  std::string path(nav::split_serialized_url(uri).path);
  if (path.empty() || path == "/") path = "/index.html";
  auto asset = manifest::serve_asset(manifest, path);
  if (!asset) return not_found();
  AssetResponse response;
  response.headers = std::move(asset->headers);
  response.body = std::move(asset->body);
  return response;
}

}  // namespace mh::win32
