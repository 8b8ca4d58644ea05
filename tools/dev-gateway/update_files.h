// The update manifest and the files it points at.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings.h"

namespace mh::gateway {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// The manifest carries the Base64 form of the whole signature file; a file that already holds
// that form (no minisign comment line) is taken as it stands, trimmed.
std::string manifest_signature(std::string_view signature_file);

// One path component only: the name cannot leave the update folder.
bool is_plain_file_name(std::string_view name);

// The origin the update file urls point at. The client's Host header is kept when it names a
// loopback host (so a client that came through "localhost" stays on it), else the bound address.
std::string origin_for(std::string_view scheme, std::string_view host_header, std::string_view bound_host, int port);

// { version, notes, platforms: { key: { url, signature } } }, or url and signature at the top
// when no entry key is set.
nlohmann::json build_manifest(const Settings& s, std::string_view origin);

struct UpdateFiles {
  std::filesystem::path dir;   // empty: none
  std::filesystem::path file;  // one file given by path; empty: none

  std::optional<std::filesystem::path> find(std::string_view name) const;
  std::vector<std::string> names() const;
};

}  // namespace mh::gateway
