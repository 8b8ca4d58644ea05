#pragma once
// What the release command asks of the client's own code besides a signature check: the update
// key a built client carries, and the entry each kind of copy takes from a manifest.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mh::verify {

// The 152-character update key text compiled into an executable (the one setting a copy trusts),
// found by the Base64 form of its first line, "untrusted comment: minisign public key ", and closed
// by a NUL (src/lib/manifest/app_manifest.cpp keeps it so). Refused when the file holds none, or
// two different ones.
std::expected<std::string, std::string> embedded_update_key(std::span<const std::uint8_t> executable);

struct CopyEntry {
  std::string copy;  // "linux-portable", "linux-deb", "windows-portable", "windows-msi", "windows-nsis"
  std::string key;   // the entry key it took
  std::string url;
  std::string signature;
};

struct ManifestAsRead {
  std::string version;  // the announced version, as the copies read it
  std::vector<CopyEntry> entries;
};

// The manifest read as each kind of copy reads it, running a version below every release so that
// each looks its entry up; the client's failure text for the first copy that finds none.
std::expected<ManifestAsRead, std::string> entries_of_every_copy(std::string_view manifest);

}  // namespace mh::verify
