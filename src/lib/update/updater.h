#pragma once
// The updater facility: a configuration (endpoints, public key, time limit, entry key), the
// manifest check, and the download with its chunk and finish handlers and the signature check.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/manifest/app_manifest.h"
#include "lib/seams/http.h"
#include "lib/seams/package_marker.h"
#include "lib/update/platform_rules.h"
#include "lib/update/update_manifest.h"

namespace mh::update {

inline constexpr std::chrono::seconds kUpdateRequestTimeout{180};
// The manifest is a small JSON document; a gateway sending more is not one to read.
inline constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;
// The update file is held in memory until it has verified: a body past this ends the download.
inline constexpr std::uint64_t kMaxDownloadBytes = 1ull << 30;

inline constexpr std::string_view kSecureProtocolRequired =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kManifestTooLarge = "the updater response is larger than 1 MiB";
inline constexpr std::string_view kDownloadTooLarge = "the update file is larger than 1 GiB";

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;
  std::string current_version;
  std::chrono::milliseconds timeout = kUpdateRequestTimeout;
  // nullopt: the facility's default keys for the running executable's package type.
  std::optional<std::string> entry_key;
  std::uint64_t max_manifest_bytes = kMaxManifestBytes;
  std::uint64_t max_download_bytes = kMaxDownloadBytes;
};

// From the application manifest's update settings and the application's own version.
UpdaterConfig updater_config(const manifest::UpdateSettings& settings, std::string_view current_version);

// Replaces the endpoint list; fails unless every address uses https.
std::expected<void, std::string> set_endpoints(UpdaterConfig& config, std::vector<std::string> endpoints);

// Keys tried when no entry key is set: "<prefix>-nsis" then "<prefix>" for an executable packaged
// as NSIS, "<prefix>-msi" then "<prefix>" for MSI, "<prefix>" alone otherwise.
std::vector<std::string> default_entry_keys(platform::PackageType package_type, std::string_view prefix);

// "404 Not Found"; the code alone for a status without a standard reason phrase.
std::string status_with_reason(long status);

// Length of the part that arrived, and the announced size of the whole file, if any.
using ChunkHandler = std::function<void(std::uint64_t length, std::optional<std::uint64_t> announced)>;
using FinishHandler = std::function<void()>;

class Updater {
 public:
  // nullopt: no newer version. The error is the cause text after the run's prefix. An offer whose
  // file is not on https is refused like a plain endpoint, before the file is asked for.
  std::expected<std::optional<UpdateOffer>, std::string> check();
  // Fetches the offer's file and verifies its signature against the configured key and the
  // announced version (a prehashed signature's hash is taken while the file arrives). The bytes
  // are returned only when they verified.
  std::expected<std::vector<std::uint8_t>, std::string> download(const UpdateOffer& offer, const ChunkHandler& on_chunk,
                                                                 const FinishHandler& on_finish);

 private:
  friend std::expected<Updater, std::string> build_updater(UpdaterConfig, platform::HttpClient&, platform::PackageType,
                                                           std::string_view);
  Updater(UpdaterConfig config, std::vector<std::string> keys, platform::HttpClient& http)
      : config_(std::move(config)), keys_(std::move(keys)), http_(&http) {}

  UpdaterConfig config_;
  std::vector<std::string> keys_;
  platform::HttpClient* http_;
};

// Fails when the application's own version is not a semantic version (nothing could be compared
// with it) or no endpoint is configured.
std::expected<Updater, std::string> build_updater(UpdaterConfig config, platform::HttpClient& http,
                                                  platform::PackageType package_type,
                                                  std::string_view entry_key_prefix = kEntryKeyPrefix);

}  // namespace mh::update
