#pragma once
// One launcher file prepared for embedding: compressed bytes and content-policy hashes.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mh::embed {

struct PreparedAsset {
  std::string path;  // "/index.html"
  std::size_t size = 0;
  std::vector<std::uint8_t> compressed;
  std::string script_hash;                        // scripts only
  std::vector<std::string> inline_script_hashes;  // HTML only
};

// "'sha256-<base64>'" over the text with every CR LF turned into LF.
std::string script_hash(std::string_view text);

// The text of each <script> element without a src attribute.
std::vector<std::string> inline_scripts(std::string_view html);

std::expected<PreparedAsset, std::string> prepare_asset(std::string path, const std::string& content);

// The C++ source of the asset table (`mh::manifest::embedded_asset_set`).
std::string emit_asset_table(const std::vector<PreparedAsset>& assets, const std::vector<std::string>& origins);

}  // namespace mh::embed
