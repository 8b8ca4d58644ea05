#pragma once
// A small in-memory asset set, compressed the way the build step compresses, for tests that must
// not depend on the launcher files of the day.
#include <brotli/encode.h>

#include <deque>
#include <string>
#include <vector>

#include "lib/manifest/asset_table.h"

namespace mh::manifest::testing {

class AssetFixture {
 public:
  AssetFixture& add(std::string path, std::string content, std::string script_hash = {},
                    std::vector<std::string> inline_hashes = {}) {
    auto& file = storage_.emplace_back();
    file.path = std::move(path);
    file.content = std::move(content);
    file.script_hash = std::move(script_hash);
    file.inline_hashes = std::move(inline_hashes);
    std::size_t size = BrotliEncoderMaxCompressedSize(file.content.size()) + 16;
    file.compressed.resize(size);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, file.content.size(),
                          reinterpret_cast<const std::uint8_t*>(file.content.data()), &size, file.compressed.data());
    file.compressed.resize(size);
    for (const auto& hash : file.inline_hashes) file.inline_views.push_back(hash);
    return *this;
  }
  AssetFixture& origin(std::string origin) {
    origins_.push_back(std::move(origin));
    return *this;
  }
  // Corrupts the compressed bytes of the most recently added file.
  AssetFixture& corrupt_last() {
    auto& bytes = storage_.back().compressed;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    return *this;
  }

  AssetSet set() {
    files_.clear();
    for (const auto& file : storage_)
      files_.push_back({file.path, file.compressed, file.content.size(), file.script_hash, file.inline_views});
    origin_views_.assign(origins_.begin(), origins_.end());
    return {files_, origin_views_};
  }

 private:
  struct Stored {
    std::string path, content, script_hash;
    std::vector<std::string> inline_hashes;
    std::vector<std::string_view> inline_views;
    std::vector<std::uint8_t> compressed;
  };
  std::deque<Stored> storage_;  // stable addresses for the views
  std::deque<std::string> origins_;
  std::vector<EmbeddedAsset> files_;
  std::vector<std::string_view> origin_views_;
};

// The five launcher files with recognisable contents, two official origins.
inline AssetFixture launcher_fixture() {
  AssetFixture fixture;
  fixture.add("/index.html", "<!DOCTYPE html><title>Moonharbor</title>", {}, {"'sha256-inlineA='"})
      .add("/main.js", "console.log('trang chủ');\n", "'sha256-mainjs='")
      .add("/styles.css", "body { background: #04070d; }\n")
      .add("/server-config.js", "window.__QM_BRAND_NAME__ = \"Moonharbor\";\n", "'sha256-config='")
      .add("/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))
      .origin("https://gateway.example")
      .origin("https://backup.example");
  return fixture;
}

}  // namespace mh::manifest::testing
