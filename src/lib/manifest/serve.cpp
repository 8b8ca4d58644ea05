/*
 * Answers the launcher page's requests from the assets embedded in the manifest. launcher_reply
 * checks the origin, cuts the address down to a path and hands it to serve_asset, which finds the
 * file, decompresses it anew for each request and builds its headers. A foreign origin, an unknown
 * path and a body that does not decompress all end in the same plain 404.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "lib/manifest/app_manifest.h"
#include "lib/nav/launcher_origin.h"
#include "lib/nav/url_text.h"

namespace mh::manifest {
namespace {

std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string body(asset.size, '\0');
  // Goes in as the buffer's capacity and comes out as the bytes decoded, so a body longer than
  // asset.size fails in the decoder and a shorter one fails the size test below.
  std::size_t written = body.size();
  auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written,
                                        reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) return std::nullopt;
  return body;
}

bool is_html(std::string_view path) {
  auto ext = extension_of(path);
  return ext == "html" || ext == "htm";
}

}  // namespace

// Text files carry their charset: the page's Vietnamese texts must not depend on a guess.
std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
  }};
  auto ext = extension_of(path);
  // The match is case-sensitive, so "PNG" falls through to the octet-stream default.
  auto it = std::ranges::find(kTypes, ext, &std::pair<std::string_view, std::string_view>::first);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::optional<ServedAsset> serve_asset(const AppManifest& manifest, std::string_view path) {
  // Assets are looked up by bare path; without "?" or "#" the search gives npos and substr keeps
  // everything.
  path = path.substr(0, path.find_first_of("?#"));
  auto it = std::ranges::find(manifest.assets.files, path, &EmbeddedAsset::path);
  if (it == manifest.assets.files.end()) return std::nullopt;
  auto body = decompress(*it);
  if (!body) return std::nullopt;

  ServedAsset served{std::move(*body), std::string(content_type_for(path)), {}};
  served.headers.emplace_back("Content-Type", served.content_type);
  if (is_html(path))
    served.headers.emplace_back("Content-Security-Policy", document_content_security_policy(manifest, *it));
  return served;
}

LauncherReply launcher_not_found() {
  LauncherReply reply;
  reply.status = 404;
  reply.content_type = "text/plain; charset=utf-8";
  reply.headers = {{"Content-Type", reply.content_type}};
  reply.body = "Not found";
  return reply;
}

LauncherReply launcher_reply(const AppManifest& manifest, std::string_view uri) {
  if (nav::origin_of(uri) != nav::kLauncherOrigin) return launcher_not_found();
  std::string path(nav::split_serialized_url(uri).path);
  if (path.empty() || path == "/") path = "/index.html";
  auto asset = serve_asset(manifest, path);
  if (!asset) return launcher_not_found();
  return {200, std::move(asset->content_type), std::move(asset->headers), std::move(asset->body)};
}

}  // namespace mh::manifest
