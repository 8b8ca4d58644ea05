/*
 * Builds the update manifest and maps requested file names to files on disk. The manifest's url
 * joins an origin, normally from origin_for, with the percent-encoded file name; find later turns
 * such a name back into a path, and names lists what find can offer. Building a manifest does not
 * check that its file exists.
 */
#include "update_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "encoding.h"

namespace mh::gateway {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string file_url(std::string_view origin, std::string_view name) {
  return std::string(origin) + "/downloads/files/" + percent_encode(name);
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() tells a read error from the normal end of the file; an empty file is a success and gives
  // an empty string.
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return data;
}

std::string manifest_signature(std::string_view signature_file) {
  // The whole text is encoded untrimmed, line breaks included, because the client must get back
  // the exact file. Only text already in Base64 loses its surrounding blanks.
  if (signature_file.starts_with("untrusted comment:")) return base64(signature_file);
  return std::string(trimmed(signature_file));
}

bool is_plain_file_name(std::string_view name) {
  // A NUL is refused because system calls would end the path there. Names that merely begin with
  // dots, such as "..a", pass.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string origin_for(std::string_view scheme, std::string_view host_header, std::string_view bound_host, int port) {
  static const std::regex LOOPBACK(R"((localhost|127\.0\.0\.1|\[::1\])(:[0-9]{1,5})?)");
  // The whole header must match, so "localhost.example:3000" falls through to the bound address.
  if (std::regex_match(host_header.begin(), host_header.end(), LOOPBACK)) {
    return std::string(scheme) + "://" + std::string(host_header);
  }
  std::string host(bound_host);
  // An IPv6 address needs brackets to keep its colons apart from the port: "::1" and 8 give
  // "[::1]:8".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(scheme) + "://" + host + ":" + std::to_string(port);
}

nlohmann::json build_manifest(const Settings& s, std::string_view origin) {
  nlohmann::json manifest{{"version", s.update_version}, {"notes", s.update_notes}};
  const std::string url = file_url(origin, s.update_file_name);
  if (s.update_keys.empty()) {
    manifest["url"] = url;
    manifest["signature"] = s.update_signature;
  } else {
    nlohmann::json platforms = nlohmann::json::object();
    // Each key gets the same url and signature, since the settings describe a single file.
    for (const auto& key : s.update_keys) platforms[key] = {{"url", url}, {"signature", s.update_signature}};
    manifest["platforms"] = platforms;
  }
  return manifest;
}

std::optional<std::filesystem::path> UpdateFiles::find(std::string_view name) const {
  if (!is_plain_file_name(name)) return std::nullopt;
  std::error_code ec;
  // The single file is tried before the folder, so it wins when both hold the same name. The
  // error_code overload turns a failed lookup into "not found" where the other would throw.
  if (!file.empty() && file.filename() == name && std::filesystem::is_regular_file(file, ec)) return file;
  if (!dir.empty()) {
    auto candidate = dir / std::string(name);
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> UpdateFiles::names() const {
  // The set sorts the names and lists one found in both places once.
  std::set<std::string> out;
  std::error_code ec;
  if (!file.empty() && std::filesystem::is_regular_file(file, ec)) out.insert(file.filename().string());
  if (!dir.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.is_regular_file(ec)) out.insert(entry.path().filename().string());
    }
  }
  return {out.begin(), out.end()};
}

}  // namespace mh::gateway
