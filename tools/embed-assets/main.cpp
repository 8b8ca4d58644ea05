// mh-embed-assets --ui-dir DIR --output FILE.cpp [--summary FILE.json] [--client-version X.Y.Z] --file NAME...
// Reads the launcher files named by --file (in the table's order; the build's list is
// MH_UI_FILES in CMakeLists.txt) from DIR, checks that server-config.js and the preconnect block of
// index.html name the same official origins, that the page announces the version the executable
// is built as, and writes the asset table the executable embeds.
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "assets.h"
#include "deployment.h"

namespace {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Writes only when the content differs, so an unchanged table does not recompile the library.
bool write_if_changed(const std::filesystem::path& path, const std::string& content) {
  if (auto old = read_file(path); old && *old == content) return true;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

int fail(const std::string& message) {
  std::cerr << "mh-embed-assets: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path ui_dir, output, summary;
  std::string expected_version;
  std::vector<std::string> files;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--ui-dir")
      ui_dir = argv[i + 1];
    else if (flag == "--output")
      output = argv[i + 1];
    else if (flag == "--summary")
      summary = argv[i + 1];
    else if (flag == "--client-version")
      expected_version = argv[i + 1];
    else if (flag == "--file")
      files.emplace_back(argv[i + 1]);
    else
      return fail("unknown option " + std::string(flag));
  }
  if (argc % 2 == 0 || ui_dir.empty() || output.empty() || files.empty())
    return fail(
        "usage: mh-embed-assets --ui-dir DIR --output FILE.cpp [--summary FILE.json] [--client-version X.Y.Z] "
        "--file NAME...");
  // The deployment checks below read these two.
  for (auto needed : {"index.html", "server-config.js"})
    if (std::ranges::find(files, needed) == files.end()) return fail(std::string("the files name no ") + needed);
  if (sodium_init() < 0) return fail("libsodium cannot start");

  std::vector<mh::embed::PreparedAsset> assets;
  std::string config_text, index_text;
  for (const auto& name : files) {
    auto content = read_file(ui_dir / name);
    if (!content) return fail(content.error());
    if (name == "server-config.js") config_text = *content;
    if (name == "index.html") index_text = *content;
    auto asset = mh::embed::prepare_asset("/" + name, *content);
    if (!asset) return fail(asset.error());
    assets.push_back(std::move(*asset));
  }

  auto origins = mh::embed::read_official_origins(config_text);
  if (!origins) return fail(ui_dir.string() + ": " + origins.error());
  auto block = mh::embed::read_preconnect_block(index_text);
  if (!block) return fail(ui_dir.string() + ": " + block.error());
  if (auto same = mh::embed::check_preconnect_block(*block, *origins); !same)
    return fail(ui_dir.string() + ": " + same.error());

  // The page and the native updater compare releases against their own idea of this version.
  if (!expected_version.empty()) {
    auto version = mh::embed::read_client_version(config_text);
    if (!version) return fail(ui_dir.string() + ": " + version.error());
    if (*version != expected_version)
      return fail(ui_dir.string() + ": server-config.js announces client version " + *version +
                  " but the build's MOONHARBOR_VERSION is " + expected_version +
                  "; set MOONHARBOR_SERVERS to write a matching deployment, or bring ui/server-config.js up to date");
  }

  if (!write_if_changed(output, mh::embed::emit_asset_table(assets, *origins)))
    return fail("cannot write " + output.string());
  if (!summary.empty()) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& asset : assets)
      files.push_back({{"path", asset.path},
                       {"size", asset.size},
                       {"compressedSize", asset.compressed.size()},
                       {"scriptHash", asset.script_hash},
                       {"inlineScriptHashes", asset.inline_script_hashes}});
    if (!write_if_changed(summary, nlohmann::json{{"files", files}, {"officialOrigins", *origins}}.dump(2) + "\n"))
      return fail("cannot write " + summary.string());
  }
  return 0;
}
