#pragma once
// Runs the build's own tools (mh-write-deployment, mh-embed-assets) on temporary folders.
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "launcher_files.h"

namespace mh::manifest::testing {

using test::read_text;

// Unlike mh::test::write_text, makes the folders on the way.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

using TempDir = test::TempFolder;

struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline ToolRun run_tool(const std::string& command, const std::filesystem::path& scratch) {
  auto log = scratch / "tool-output.txt";
  int raw = std::system((command + " >" + shell_quote(log.string()) + " 2>&1").c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(log)};
}

inline const std::string kEmbedTool = std::string(MH_BINARY_DIR) + "/tools/embed-assets/mh-embed-assets";
inline const std::string kWriteDeployment = std::string(MH_BINARY_DIR) + "/tools/embed-assets/mh-write-deployment";

inline const std::string kIndexHtml =
    "<!DOCTYPE html>\n<html>\n<head>\n  <!-- QM_PRECONNECT_START -->\n"
    "  <link rel=\"dns-prefetch\" href=\"https://gateway.example\">\n"
    "  <link rel=\"preconnect\" href=\"https://gateway.example\" crossorigin>\n"
    "  <link rel=\"dns-prefetch\" href=\"https://backup.example\">\n"
    "  <link rel=\"preconnect\" href=\"https://backup.example\" crossorigin>\n"
    "  <!-- QM_PRECONNECT_END -->\n  <script src=\"server-config.js\"></script>\n"
    "  <script type=\"module\" src=\"main.js\"></script>\n</head>\n<body></body>\n</html>\n";

inline const std::string kServerConfig =
    "// Auto-managed configuration for multi-platform client\n"
    "window.__QM_DEFAULT_SERVER_URL__ = \"https://gateway.example\";\n"
    "window.__QM_FALLBACK_SERVER_URLS__ = [\"https://backup.example\"];\n"
    "window.__QM_BRAND_NAME__ = \"Moonharbor\";\n"
    "window.__QM_CLIENT_VERSION__ = \"1.1.3\";\n";

// Stand-in content for a launcher file: the deployment files and the logo in the shapes the tool
// checks, any other page file a small text of its kind.
inline std::string stand_in_content(const std::string& name) {
  if (name == "index.html") return kIndexHtml;
  if (name == "server-config.js") return kServerConfig;
  if (name == "main.js") return "console.log(1);\n";
  if (name.ends_with(".png")) return std::string("\x89PNG\r\n\x1a\n", 8);
  if (name.ends_with(".css")) return "body{}\n";
  return "export const name = \"" + name + "\";\n";
}

// A launcher folder the embed tool accepts; tests overwrite single files.
inline void write_launcher(const std::filesystem::path& dir, std::map<std::string, std::string> overrides = {}) {
  std::map<std::string, std::string> files;
  for (const auto& name : launcher_files()) files[name] = stand_in_content(name);
  for (auto& [name, text] : overrides) files[name] = text;
  for (const auto& [name, text] : files) write_text(dir / name, text);
}

// The origins kIndexHtml and kServerConfig name, as mh-write-deployment hands them on.
inline const std::vector<std::string> kOrigins{"https://gateway.example", "https://backup.example"};

// Runs the embed tool on `dir` with the official origins of `origins_file` (by default a file
// naming kOrigins); on success `summary` holds what it embedded.
inline ToolRun embed(const std::filesystem::path& dir, nlohmann::json* summary = nullptr,
                     std::filesystem::path origins_file = {}) {
  if (origins_file.empty()) {
    origins_file = dir / "origins" / "official-origins.txt";
    std::string lines;
    for (const auto& origin : kOrigins) lines += origin + "\n";
    write_text(origins_file, lines);
  }
  std::string command = kEmbedTool + " --ui-dir " + shell_quote(dir.string()) + " --origins " +
                        shell_quote(origins_file.string()) + " --output " +
                        shell_quote((dir / "out" / "table.cpp").string()) + " --summary " +
                        shell_quote((dir / "out" / "summary.json").string());
  for (const auto& name : launcher_files()) command += " --file " + shell_quote(name);
  auto run = run_tool(command, dir);
  if (summary && run.status == 0) *summary = nlohmann::json::parse(read_text(dir / "out" / "summary.json"));
  return run;
}

inline std::string hash_of(const nlohmann::json& summary, const std::string& path) {
  for (const auto& file : summary["files"])
    if (file["path"] == path) return file["scriptHash"];
  return "<absent>";
}

}  // namespace mh::manifest::testing
