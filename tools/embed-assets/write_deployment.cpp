// mh-write-deployment --version X.Y.Z --index index.html --out DIR [--origins-out FILE]
//                     [--inline-module BUNDLE] SERVER...
// Writes a deployment of the launcher into DIR: server-config.js naming the official origins of
// the servers (primary first) and the client version, and a copy of index.html whose preconnect
// block names the same origins in the same order. With --origins-out it also writes the origins,
// one a line, for the step that embeds them. With --inline-module the page's entry module script
// (main.js) is replaced by the bundle of its module graph, inline. Nothing is written when anything is refused, and a
// file whose content is already right is left alone.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "deployment.h"
#include "tool_files.h"

namespace {

using mh::embed::read_file;
using mh::embed::write_if_changed;

int fail(const std::string& message) {
  std::cerr << "write-deployment: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string version;
  std::filesystem::path index, out, origins_out, inline_module;
  std::vector<std::string> servers;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::filesystem::path* path = arg == "--index"           ? &index
                                  : arg == "--out"           ? &out
                                  : arg == "--origins-out"   ? &origins_out
                                  : arg == "--inline-module" ? &inline_module
                                                             : nullptr;
    if (arg == "--version" || path) {
      if (i + 1 == argc) return fail("option " + std::string(arg) + " needs a value");
      if (path)
        *path = argv[++i];
      else
        version = argv[++i];
    } else if (arg.starts_with("--")) {
      return fail("unknown option " + std::string(arg));
    } else {
      servers.emplace_back(arg);
    }
  }
  if (version.empty() || index.empty() || out.empty() || servers.empty())
    return fail(
        "usage: mh-write-deployment --version X.Y.Z --index index.html --out DIR [--origins-out FILE] "
        "[--inline-module BUNDLE] SERVER...");
  if (!std::regex_match(version, std::regex(R"([0-9]+\.[0-9]+\.[0-9]+)")))
    return fail("version must be major.minor.patch, got '" + version + "'");

  auto origins = mh::embed::official_origins(servers);
  if (!origins) return fail(origins.error());
  auto page = read_file(index);
  if (!page) return fail(page.error());
  auto index_text = mh::embed::with_preconnect_block(*page, *origins);
  if (!index_text) return fail(index_text.error());
  if (!inline_module.empty()) {
    auto bundle = read_file(inline_module);
    if (!bundle) return fail(bundle.error());
    index_text = mh::embed::with_inline_entry_module(*index_text, "main.js", *bundle);
    if (!index_text) return fail(index_text.error());
  }

  std::string origin_lines;
  for (const auto& origin : *origins) origin_lines += origin + "\n";
  if (!write_if_changed(out / "server-config.js", mh::embed::server_config_script(*origins, version)) ||
      !write_if_changed(out / "index.html", *index_text) ||
      (!origins_out.empty() && !write_if_changed(origins_out, origin_lines)))
    return fail("cannot write the deployment into " + out.string());
  return 0;
}
