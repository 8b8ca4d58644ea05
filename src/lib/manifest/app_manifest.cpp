#include "lib/manifest/app_manifest.h"

#include <moonharbor/build_settings.h>

#include <algorithm>
#include <array>

#include "lib/nav/launcher_origin.h"

namespace mh::manifest {
namespace {

// The update key the copy trusts, kept whole in the executable (an optimiser may otherwise build
// the text from pieces): the release command reads it back out of each built client.
[[gnu::used]] constexpr auto kUpdateKeyText = [] {
  std::array<char, build::kUpdatePublicKey.size() + 1> text{};
  std::ranges::copy(build::kUpdatePublicKey, text.begin());
  return text;
}();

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

// Directives are joined with "; " and none trails: two of them give "a x; b y". The extra sources
// follow the directive's own and go to script-src alone.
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

const EmbeddedAsset* find_asset(const AssetSet& assets, std::string_view path) {
  for (const auto& file : assets.files)
    if (file.path == path) return &file;
  return nullptr;
}

}  // namespace

std::string base_content_security_policy() { return render_policy(policy_directives(), {}); }

std::string document_content_security_policy(const AppManifest& manifest, const EmbeddedAsset& document) {
  std::vector<std::string_view> hashes;
  // Takes the hash of every script in the set, not just those this document loads. Files other
  // than scripts have an empty hash, which would add only a stray space.
  for (const auto& file : manifest.assets.files)
    if (!file.script_hash.empty()) hashes.push_back(file.script_hash);
  for (auto hash : document.inline_script_hashes) hashes.push_back(hash);
  return render_policy(policy_directives(), hashes);
}

std::expected<AppManifest, std::string> build_app_manifest() { return build_app_manifest(embedded_asset_set()); }

std::expected<AppManifest, std::string> build_app_manifest(const AssetSet& assets) {
  if (assets.official_origins.empty())
    return std::unexpected(std::string("the embedded server configuration names no official server"));

  AppManifest m;
  m.identity = {"com.quillmarket.client", std::string(build::kVersion)};

  WindowEntry main_window{.label = "main",
                          .url = "index.html",
                          .title = "Moonharbor",
                          .width = 1280,
                          .height = 840,
                          .min_width = 360,
                          .min_height = 560,
                          .centered = true,
                          .background_rgba = 0x04070dffu};
  if (!find_asset(assets, "/" + main_window.url))
    return std::unexpected("the embedded assets lack the window's page /" + main_window.url);
  m.windows.push_back(std::move(main_window));

  m.assets = assets;
  m.official_origins.assign(assets.official_origins.begin(), assets.official_origins.end());
  m.update = {m.official_origins.front() + "/downloads/api/updater/latest.json",
              std::string(kUpdateKeyText.data(), build::kUpdatePublicKey.size())};
  return m;
}

}  // namespace mh::manifest
