#include "lib/manifest/app_manifest.h"

#include <moonharbor/build_settings.h>
#include <charconv>

#include "lib/nav/launcher_origin.h"

namespace mh::manifest {
namespace {

using Directive = std::pair<std::string_view, std::vector<std::string_view>>;

// The shell's asset server and the launcher origin are one and the same. The page's IPC is a
// script message handler, not a request, so the policy names no IPC origin at all.
std::vector<Directive> policy_directives() {
  const std::string_view self = "'self'";
  const std::string_view launcher = nav::kLauncherOrigin;
  return {
      {"default-src", {self, launcher}},
      {"script-src", {self, launcher}},
      {"style-src", {self, "'unsafe-inline'"}},
      {"font-src", {self, "data:"}},
      {"img-src", {self, "data:", "https:"}},
      {"connect-src", {self, launcher, "https:", "http://localhost:*", "http://127.0.0.1:*"}},
      {"object-src", {"'none'"}},
      {"base-uri", {self}},
      // No page may frame the launcher: a frame of it under a look-alike page would lend that
      // page the launcher's own screens.
      {"frame-ancestors", {"'none'"}},
  };
}

std::string render_policy(const std::vector<Directive>& directives,
                          const std::vector<std::string_view>& extra_script_sources) {
  std::string text;
  for (const auto& [name, sources] : directives) {
    if (!text.empty()) text += "; ";
    text += name;
    for (auto source : sources) (text += ' ') += source;
    if (name == "script-src")
      for (auto source : extra_script_sources) (text += ' ') += source;
  }
  return text;
}

// "1.1.3" -> {1, 1, 3, 0}, the four-part form of Windows version resources.
std::expected<std::array<std::uint16_t, 4>, std::string> four_part_version(std::string_view text) {
  std::array<std::uint16_t, 4> parts{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(at, end, parts[i]);
    if (ec != std::errc{} || (i < 2 && (next == end || *next != '.')) || (i == 2 && next != end))
      return std::unexpected("application version is not major.minor.patch: " + std::string(text));
    at = next + (i < 2 ? 1 : 0);
  }
  return parts;
}

const EmbeddedAsset* find_asset(const AssetSet& assets, std::string_view path) {
  for (const auto& file : assets.files)
    if (file.path == path) return &file;
  return nullptr;
}

}  // namespace

std::string base_content_security_policy() { return render_policy(policy_directives(), {}); }

std::string document_content_security_policy(const AppManifest& manifest, const EmbeddedAsset& document) {
  std::vector<std::string_view> hashes;
  for (const auto& file : manifest.assets.files)
    if (!file.script_hash.empty()) hashes.push_back(file.script_hash);
  for (auto hash : document.inline_script_hashes) hashes.push_back(hash);
  return render_policy(policy_directives(), hashes);
}

std::expected<AppManifest, std::string> build_app_manifest() { return build_app_manifest(embedded_asset_set()); }

std::expected<AppManifest, std::string> build_app_manifest(const AssetSet& assets) {
  const std::string version{build::kVersion};
  auto numeric = four_part_version(version);
  if (!numeric) return std::unexpected(numeric.error());
  if (assets.official_origins.empty())
    return std::unexpected(std::string("the embedded server configuration names no official server"));

  AppManifest m;
  m.identity = {"com.quillmarket.client", "Moonharbor", version, "quillmarket-client",
                "Cross-Platform Client for Quillmarket"};
  m.windows_resources.version = {*numeric,
                                 *numeric,
                                 {{"CompanyName", "quillmarket"},
                                  {"FileDescription", "Moonharbor"},
                                  {"FileVersion", version},
                                  {"ProductName", "Moonharbor"},
                                  {"ProductVersion", version}}};
  m.windows_resources.icon_group_id = 32512;
  m.windows_resources.icon_group_sizes = {16, 24, 32, 48, 64, 256};
  m.windows_resources.fallback_icon_size = 32;
  m.windows_resources.common_controls_version = "6.0.0.0";
  m.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  WindowEntry main_window{.label = "main",
                          .url = "index.html",
                          .title = "Moonharbor",
                          .width = 1280,
                          .height = 840,
                          .min_width = 360,
                          .min_height = 560,
                          .centered = true,
                          .background_rgba = 0x04070dffu,
                          .file_drop_enabled = false,
                          .create_at_start = false};
  if (!find_asset(assets, "/" + main_window.url))
    return std::unexpected("the embedded assets lack the window's page /" + main_window.url);
  m.windows.push_back(std::move(main_window));

  m.content_security_policy = base_content_security_policy();
  m.permissions = kPermissions;
  m.assets = assets;
  m.official_origins.assign(assets.official_origins.begin(), assets.official_origins.end());
  m.update = {m.official_origins.front() + "/downloads/api/updater/latest.json", std::string(build::kUpdatePublicKey)};
  return m;
}

}  // namespace mh::manifest
