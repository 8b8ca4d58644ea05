#pragma once
// The embedded page files as the build step emits them (tools/embed-assets): each file
// Brotli-compressed, with its content-policy hashes, plus the official origins read from the
// embedded server-config.js at build time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mh::manifest {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // decompressed length
  // "'sha256-<base64>'" over the text with CR LF turned into LF; empty for anything but scripts.
  std::string_view script_hash;
  // HTML only: the same hash form for each inline script of the document.
  std::span<const std::string_view> inline_script_hashes;
};

struct AssetSet {
  std::span<const EmbeddedAsset> files;
  std::span<const std::string_view> official_origins;  // primary first
};

// Defined in the generated source of the `moonharbor_assets` library.
const AssetSet& embedded_asset_set();

}  // namespace mh::manifest
