// Scenario settings of the development gateway: what each address answers. The same settings come
// from the command line at start and from POST /__dev/config at run time, so both go through one
// validating reader.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mh::gateway {

struct Settings {
  // Health: "ok", "unhealthy", "503ok", "notjson", "empty", "silent" or "down".
  std::string health = "ok";
  std::int64_t delay_ms = 0;
  bool service_ok = true;
  bool registration_code_enabled = false;
  bool latest_release = true;

  // Release catalogue: "ok", "404", "500", "notjson" or "silent". No version leaves it out.
  std::string release_mode = "ok";
  std::optional<std::string> release_version = MH_GATEWAY_DEFAULT_RELEASE;
  bool release_force = false;
  nlohmann::json release_assets = nlohmann::json::object();
  std::int64_t release_delay_ms = 0;

  // Ticket poll: "normal", "500", "notjson" or "silent".
  std::string poll_mode = "normal";
  std::int64_t poll_delay_ms = 0;
  double ticket_expiry_seconds = 120;
  // "none", "approve" or "deny": a poll decides its own open ticket, as if someone had clicked in
  // the browser (window tests whose browser is a recorder).
  std::string ticket_auto = "none";
  std::string ticket_auto_error_code = "oauth_cancelled";

  // Update manifest: "ok", "204", "404" or "500". A raw body or a JSON value, when set, is served
  // as it stands; otherwise the manifest is built from the update_* members.
  std::string manifest_mode = "ok";
  std::optional<std::string> manifest_body;
  nlohmann::json manifest;  // null when unset
  std::string update_version;
  std::string update_file_name;
  std::string update_signature;  // Base64 of the whole signature file
  std::vector<std::string> update_keys;
  std::string update_notes;

  // Update files: "normal", "chunked", "slow", "stall", "overlong", "redirect-http" or "404".
  std::string file_mode = "normal";
  std::int64_t slow_byte_ms = 20;
  std::int64_t stall_after_bytes = 1024;
  std::int64_t extra_bytes = 1024;
  std::string redirect_url;  // empty: the same file on plain http at this port

  // The launcher's origin on Linux and on Windows.
  std::vector<std::string> allowed_origins{"mh-launcher://localhost", "https://launcher.moonharbor.invalid"};

  // Upper bound for every answer that is held back ("silent", "stall"): the connection is closed
  // without a reply after this long, so no test can hang on the gateway.
  std::int64_t hold_ms = 60000;
};

extern const std::vector<std::string> HEALTH_MODES, RELEASE_MODES, POLL_MODES, TICKET_AUTO_MODES, MANIFEST_MODES,
    FILE_MODES;

// Refuses a mode outside `modes`, naming the setting or flag.
std::expected<void, std::string> check_mode(std::string_view name, const std::string& value,
                                            const std::vector<std::string>& modes);

nlohmann::json to_json(const Settings& s);

// Applies the members of `patch` (an object, camelCase names as to_json writes them). Unknown
// names, wrong types and unknown modes are refused, and then nothing changes.
std::expected<void, std::string> apply_json(Settings& s, const nlohmann::json& patch);

struct Launch {
  Settings settings;
  std::string host;  // empty: 127.0.0.1, and ::1 on the same port when it can be had
  int port = 3000;
  bool https = false;
  std::string cert_file;
  std::string key_file;
  std::string update_dir;
  std::string update_file;            // served under its own name besides update_dir
  std::string update_manifest_file;   // read at start into manifest_body
  std::string update_signature_file;  // read at start into update_signature
  bool help = false;
};

std::expected<Launch, std::string> parse_command_line(std::span<const std::string_view> args);

std::string help_text();

}  // namespace mh::gateway
