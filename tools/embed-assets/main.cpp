// mh-embed-assets --ui-dir DIR --origins FILE --output FILE.cpp [--summary FILE.json] --file NAME...
// Reads the launcher files named by --file (in the table's order; the build's list is
// MH_UI_FILES, cmake/launcher_files.cmake) from DIR and the official origins, one a line, from
// the origins file that mh-write-deployment wrote with the deployment, and writes the asset table
// the executable embeds.
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "assets.h"
#include "tool_files.h"

namespace {

using mh::embed::read_file;
using mh::embed::write_if_changed;

// Returns the exit code, so that main can report and leave in one statement.
int fail(const std::string& message) {
  std::cerr << "mh-embed-assets: " << message << "\n";
  return 1;
}

// Empty lines are dropped, so the line break at the end of the origins file adds no empty origin.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path ui_dir, origins_file, output, summary;
  std::vector<std::string> files;
  // Options are read as pairs of flag and value. A repeated --file adds to the list, while for the
  // other flags the last value wins.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--ui-dir")
      ui_dir = argv[i + 1];
    else if (flag == "--origins")
      origins_file = argv[i + 1];
    else if (flag == "--output")
      output = argv[i + 1];
    else if (flag == "--summary")
      summary = argv[i + 1];
    else if (flag == "--file")
      files.emplace_back(argv[i + 1]);
    else
      return fail("unknown option " + std::string(flag));
  }
  // With the program name in front, complete pairs make argc odd. An even count means a last flag
  // without its value, which the loop above leaves unread.
  if (argc % 2 == 0 || ui_dir.empty() || origins_file.empty() || output.empty() || files.empty())
    return fail(
        "usage: mh-embed-assets --ui-dir DIR --origins FILE --output FILE.cpp [--summary FILE.json] --file NAME...");
  // libsodium has to be initialised before its other functions are used. It returns 1 when that
  // has been done already, so only a negative result is a failure.
  if (sodium_init() < 0) return fail("libsodium cannot start");

  auto origins_text = read_file(origins_file);
  if (!origins_text) return fail(origins_text.error());
  const auto origins = lines_of(*origins_text);
  if (origins.empty()) return fail(origins_file.string() + " names no official origin");

  // All assets are prepared before the first write, so a file that can't be read or prepared
  // leaves the earlier output as it was.
  std::vector<mh::embed::PreparedAsset> assets;
  for (const auto& name : files) {
    auto content = read_file(ui_dir / name);
    if (!content) return fail(content.error());
    // The name given on the command line, with a slash in front, becomes the asset's path:
    // "index.html" is listed as "/index.html".
    auto asset = mh::embed::prepare_asset("/" + name, *content);
    if (!asset) return fail(asset.error());
    assets.push_back(std::move(*asset));
  }

  if (!write_if_changed(output, mh::embed::emit_asset_table(assets, origins)))
    return fail("cannot write " + output.string());
  // The summary is optional and comes after the table, so when it can't be written the tool fails
  // with the table already in place.
  if (!summary.empty()) {
    nlohmann::json listed = nlohmann::json::array();
    for (const auto& asset : assets)
      listed.push_back({{"path", asset.path},
                        {"size", asset.size},
                        {"compressedSize", asset.compressed.size()},
                        {"scriptHash", asset.script_hash},
                        {"inlineScriptHashes", asset.inline_script_hashes}});
    if (!write_if_changed(summary, nlohmann::json{{"files", listed}, {"officialOrigins", origins}}.dump(2) + "\n"))
      return fail("cannot write " + summary.string());
  }
  return 0;
}
