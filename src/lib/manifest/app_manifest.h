#pragma once
// The fixed application manifest: identity, the one window, update settings, the embedded asset
// set and the official origins. Built once at start; nothing in it changes while the program runs.
// The page's content policy and the permission set are fixed tables of their own (below and
// permissions.h); the Windows build writes the executable's resources from its own settings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/manifest/asset_table.h"

namespace mh::manifest {

struct Identity {
  std::string bundle_id;  // also names the web view's data folders
  std::string version;
};

// The one window: start-up creates it from this entry. File drops stay with the web view's own
// drag and drop.
struct WindowEntry {
  std::string label, url, title;
  int width, height, min_width, min_height;
  bool centered;
  std::uint32_t background_rgba;  // 0xRRGGBBAA
};

struct UpdateSettings {
  std::string endpoint;
  std::string public_key;  // Base64 text of a minisign public-key file
};

struct AppManifest {
  Identity identity;
  std::vector<WindowEntry> windows;
  UpdateSettings update;
  AssetSet assets;
  // Normalised origins of the embedded server-config.js, primary first, no duplicates.
  std::vector<std::string> official_origins;
};

// The manifest of this build, over the asset set embedded in the executable.
std::expected<AppManifest, std::string> build_app_manifest();
// The same over any asset set; tests pass their own.
std::expected<AppManifest, std::string> build_app_manifest(const AssetSet& assets);

// The policy text with its directives in order, without hashes.
std::string base_content_security_policy();
// The policy for one HTML document: script-src gains the asset set's script hashes, then the
// document's own inline-script hashes.
std::string document_content_security_policy(const AppManifest& manifest, const EmbeddedAsset& document);

struct ServedAsset {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first; CSP for HTML
};

// `path` as the request names it ("/index.html"); a query or fragment is ignored. nullopt when
// the asset set has no such file.
std::optional<ServedAsset> serve_asset(const AppManifest& manifest, std::string_view path);

// What the launcher origin answers to a request, whichever web view asks.
struct LauncherReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // every header, Content-Type included
  std::string body;
};

// The asset under the address's path ("/" is "/index.html") when the address is on the launcher
// origin; a plain-text 404 for any other origin, a path outside the asset set, or no address.
LauncherReply launcher_reply(const AppManifest& manifest, std::string_view uri);
// That 404, for a web view that could not ask.
LauncherReply launcher_not_found();

// Content type by file extension.
std::string_view content_type_for(std::string_view path);

}  // namespace mh::manifest
