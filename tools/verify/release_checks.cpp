#include "release_checks.h"

#include <algorithm>
#include <optional>

#include "lib/update/capability.h"
#include "lib/update/install_kind.h"
#include "lib/update/update_manifest.h"
#include "lib/update/updater.h"

namespace mh::verify {

namespace {

// Base64 of "untrusted comment: minisign public key " (39 bytes, so it ends on a group boundary
// and starts every key text whatever the id).
constexpr std::string_view kKeyStart = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkg";
constexpr std::size_t kKeyLength = 152;

bool is_base64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

}  // namespace

std::expected<std::string, std::string> embedded_update_key(std::span<const std::uint8_t> executable) {
  const std::string_view bytes(reinterpret_cast<const char*>(executable.data()), executable.size());
  std::optional<std::string> found;
  for (auto at = bytes.find(kKeyStart); at != std::string_view::npos; at = bytes.find(kKeyStart, at + 1)) {
    auto text = bytes.substr(at, kKeyLength);
    if (text.size() < kKeyLength || !std::ranges::all_of(text, is_base64)) continue;
    // The key stands as a text of its own, closed by a NUL; a longer run is some other text, and
    // a part of the key copied elsewhere by the optimiser runs on into other bytes.
    if (at + kKeyLength < bytes.size() && bytes[at + kKeyLength] != '\0') continue;
    if (found && *found != text) return std::unexpected(std::string("the executable holds two different update keys"));
    found = std::string(text);
  }
  if (!found) return std::unexpected(std::string("the executable holds no update key"));
  return *found;
}

std::expected<ManifestAsRead, std::string> entries_of_every_copy(std::string_view manifest) {
  using update::InstallKind;
  const struct {
    const char* system;
    const char* prefix;
    InstallKind kind;
    platform::PackageType package;
  } copies[] = {
      {"linux", "linux-x86_64", InstallKind::Portable, platform::PackageType::Unknown},
      {"linux", "linux-x86_64", InstallKind::Deb, platform::PackageType::Deb},
      {"windows", "windows-x86_64", InstallKind::Portable, platform::PackageType::Unknown},
      {"windows", "windows-x86_64", InstallKind::Msi, platform::PackageType::Msi},
      {"windows", "windows-x86_64", InstallKind::Nsis, platform::PackageType::Nsis},
  };
  ManifestAsRead read;
  for (const auto& copy : copies) {
    // The keys the update run asks for: the one it sets, or the facility's defaults for NSIS.
    std::vector<std::string> keys;
    if (auto key = update::configured_entry_key(copy.kind, copy.prefix))
      keys.push_back(*key);
    else
      keys = update::default_entry_keys(copy.package, copy.prefix);
    auto offer = update::read_update_manifest(manifest, "0.0.0", keys);
    const auto name = update::install_kind_text(copy.kind, copy.system);
    if (!offer) return std::unexpected(name + ": " + offer.error());
    if (!*offer) return std::unexpected(name + ": the manifest announces no version above 0.0.0");
    read.version = (*offer)->version;
    // The reader does not say which of the keys it took: the first one that is there alone.
    std::string taken;
    for (const auto& key : keys) {
      auto alone = update::read_update_manifest(manifest, "0.0.0", std::span(&key, 1));
      if (alone && *alone) {
        taken = key;
        break;
      }
    }
    read.entries.push_back({name, taken, (*offer)->url, (*offer)->signature});
  }
  return read;
}

}  // namespace mh::verify
