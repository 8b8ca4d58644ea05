/*
 * Translates Settings to and from JSON and checks each incoming value before it is stored. A table
 * maps every JSON name to a setter, a closure that tests the value's type or range and then writes
 * one member. apply_json looks names up in that table and runs the setters on a copy, which
 * replaces the caller's settings only when all have succeeded. to_json writes the same names, so
 * its output has the form apply_json accepts. Nothing here locks, so callers sharing a Settings
 * between threads must do so themselves.
 */
#include "settings.h"

#include <algorithm>
#include <functional>

namespace mh::gateway {

// The modes are strings even where they look like numbers: "404" is accepted and the JSON number
// 404 is refused. The setters keep references to these lists, so they must live as long as the
// program.
const std::vector<std::string> HEALTH_MODES{"ok", "unhealthy", "503ok", "notjson", "empty", "silent", "down"};
const std::vector<std::string> RELEASE_MODES{"ok", "404", "500", "notjson", "silent"};
const std::vector<std::string> POLL_MODES{"normal", "500", "notjson", "silent"};
const std::vector<std::string> TICKET_AUTO_MODES{"none", "approve", "deny"};
const std::vector<std::string> MANIFEST_MODES{"ok", "204", "404", "500"};
const std::vector<std::string> FILE_MODES{"normal", "chunked", "slow", "stall", "overlong", "redirect-http", "404"};

namespace {

// The separator goes in front of each item once out holds something, so "ok" and "404" give "ok,
// 404".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

// The comparison is exact, including case. name serves only to start the error message.
std::expected<void, std::string> check_mode(std::string_view name, const std::string& value,
                                            const std::vector<std::string>& modes) {
  if (std::ranges::find(modes, value) != modes.end()) return {};
  return std::unexpected(std::string(name) + " must be one of " + joined(modes) + ", got '" + value + "'");
}

namespace {

using nlohmann::json;

using Setter = std::function<std::expected<void, std::string>(Settings&, const json&)>;

// The pointer to member lets one function make the setter for any string field. An empty string is
// accepted.
Setter text(std::string Settings::* member) {
  return [member](Settings& s, const json& v) -> std::expected<void, std::string> {
    if (!v.is_string()) return std::unexpected(std::string("must be a string"));
    s.*member = v.get<std::string>();
    return {};
  };
}

// modes is captured by reference, so a temporary list passed here would dangle once the setter is
// called. s is written only after the check has passed.
Setter mode(std::string Settings::* member, const std::vector<std::string>& modes) {
  return [member, &modes](Settings& s, const json& v) -> std::expected<void, std::string> {
    if (!v.is_string()) return std::unexpected(std::string("must be a string"));
    if (auto ok = check_mode("the mode", v.get<std::string>(), modes); !ok) return ok;
    s.*member = v.get<std::string>();
    return {};
  };
}

Setter flag(bool Settings::* member) {
  return [member](Settings& s, const json& v) -> std::expected<void, std::string> {
    if (!v.is_boolean()) return std::unexpected(std::string("must be true or false"));
    s.*member = v.get<bool>();
    return {};
  };
}

// A number written with a fraction, such as 5.0, is refused because the parser stores it as
// floating point. A value from 9223372036854775808 up to the unsigned limit turns negative when
// read as int64 and is refused by the same test.
Setter count(std::int64_t Settings::* member) {
  return [member](Settings& s, const json& v) -> std::expected<void, std::string> {
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0) {
      return std::unexpected(std::string("must be a whole number, 0 or more"));
    }
    s.*member = v.get<std::int64_t>();
    return {};
  };
}

// Null clears the member, while an empty string sets it to a present but empty value; the two stay
// distinct.
Setter optional_text(std::optional<std::string> Settings::* member) {
  return [member](Settings& s, const json& v) -> std::expected<void, std::string> {
    if (v.is_null()) {
      (s.*member).reset();
    } else if (v.is_string()) {
      s.*member = v.get<std::string>();
    } else {
      return std::unexpected(std::string("must be a string or null"));
    }
    return {};
  };
}

// The new array replaces the old list as a whole, and an empty array clears it. One element that
// is not a string refuses the entire value.
Setter text_list(std::vector<std::string> Settings::* member) {
  return [member](Settings& s, const json& v) -> std::expected<void, std::string> {
    if (!v.is_array() || !std::ranges::all_of(v, [](const json& e) { return e.is_string(); })) {
      return std::unexpected(std::string("must be an array of strings"));
    }
    s.*member = v.get<std::vector<std::string>>();
    return {};
  };
}

// Built once, on the first call, and C++ makes that safe when several threads arrive together. A
// new setting needs an entry here and one in to_json, or it can be set but not seen, or seen but
// refused when sent back.
const std::map<std::string, Setter>& setters() {
  static const std::map<std::string, Setter> table{
      {"health", mode(&Settings::health, HEALTH_MODES)},
      {"delayMs", count(&Settings::delay_ms)},
      {"serviceOk", flag(&Settings::service_ok)},
      {"registrationCodeEnabled", flag(&Settings::registration_code_enabled)},
      {"latestRelease", flag(&Settings::latest_release)},
      {"releaseMode", mode(&Settings::release_mode, RELEASE_MODES)},
      {"releaseVersion", optional_text(&Settings::release_version)},
      {"releaseForce", flag(&Settings::release_force)},
      {"releaseAssets",
       [](Settings& s, const json& v) -> std::expected<void, std::string> {
         s.release_assets = v;  // any value: tests also serve assets that are not an object
         return {};
       }},
      {"releaseDelayMs", count(&Settings::release_delay_ms)},
      {"pollMode", mode(&Settings::poll_mode, POLL_MODES)},
      {"pollDelayMs", count(&Settings::poll_delay_ms)},
      {"ticketExpirySeconds",
       [](Settings& s, const json& v) -> std::expected<void, std::string> {
         // Fractions are allowed, so 0.5 passes, while 0 is refused.
         if (!v.is_number() || v.get<double>() <= 0) return std::unexpected(std::string("must be a number above 0"));
         s.ticket_expiry_seconds = v.get<double>();
         return {};
       }},
      {"ticketAuto", mode(&Settings::ticket_auto, TICKET_AUTO_MODES)},
      {"ticketAutoErrorCode", text(&Settings::ticket_auto_error_code)},
      {"manifestMode", mode(&Settings::manifest_mode, MANIFEST_MODES)},
      {"manifestBody", optional_text(&Settings::manifest_body)},
      {"manifest",
       [](Settings& s, const json& v) -> std::expected<void, std::string> {
         // Every JSON value is accepted, null included, so this setter cannot fail.
         s.manifest = v;
         return {};
       }},
      {"updateVersion", text(&Settings::update_version)},
      {"updateFileName", text(&Settings::update_file_name)},
      {"updateSignature", text(&Settings::update_signature)},
      {"updateKeys", text_list(&Settings::update_keys)},
      {"updateNotes", text(&Settings::update_notes)},
      {"fileMode", mode(&Settings::file_mode, FILE_MODES)},
      {"slowByteMs", count(&Settings::slow_byte_ms)},
      {"stallAfterBytes", count(&Settings::stall_after_bytes)},
      {"extraBytes", count(&Settings::extra_bytes)},
      {"redirectUrl", text(&Settings::redirect_url)},
      {"allowedOrigins", text_list(&Settings::allowed_origins)},
      {"holdMs", count(&Settings::hold_ms)},
  };
  return table;
}

}  // namespace

// Unset optional members are written as null, not left out, so applying the result to other
// settings clears them there too.
json to_json(const Settings& s) {
  return json{
      {"health", s.health},
      {"delayMs", s.delay_ms},
      {"serviceOk", s.service_ok},
      {"registrationCodeEnabled", s.registration_code_enabled},
      {"latestRelease", s.latest_release},
      {"releaseMode", s.release_mode},
      {"releaseVersion", s.release_version ? json(*s.release_version) : json(nullptr)},
      {"releaseForce", s.release_force},
      {"releaseAssets", s.release_assets},
      {"releaseDelayMs", s.release_delay_ms},
      {"pollMode", s.poll_mode},
      {"pollDelayMs", s.poll_delay_ms},
      {"ticketExpirySeconds", s.ticket_expiry_seconds},
      {"ticketAuto", s.ticket_auto},
      {"ticketAutoErrorCode", s.ticket_auto_error_code},
      {"manifestMode", s.manifest_mode},
      {"manifestBody", s.manifest_body ? json(*s.manifest_body) : json(nullptr)},
      {"manifest", s.manifest},
      {"updateVersion", s.update_version},
      {"updateFileName", s.update_file_name},
      {"updateSignature", s.update_signature},
      {"updateKeys", s.update_keys},
      {"updateNotes", s.update_notes},
      {"fileMode", s.file_mode},
      {"slowByteMs", s.slow_byte_ms},
      {"stallAfterBytes", s.stall_after_bytes},
      {"extraBytes", s.extra_bytes},
      {"redirectUrl", s.redirect_url},
      {"allowedOrigins", s.allowed_origins},
      {"holdMs", s.hold_ms},
  };
}

// All or nothing: with {"delayMs": 5, "health": "x"} the delay is written to the copy, health is
// refused, and s keeps its old delay. Names not in the patch keep their values, so an empty object
// succeeds and changes nothing.
std::expected<void, std::string> apply_json(Settings& s, const json& patch) {
  if (!patch.is_object()) return std::unexpected(std::string("the settings must be a JSON object"));
  Settings next = s;
  // items() goes through the names in sorted order, so with several bad entries the alphabetically
  // first one is reported.
  for (const auto& [name, value] : patch.items()) {
    auto setter = setters().find(name);
    if (setter == setters().end()) return std::unexpected("unknown setting '" + name + "'");
    // Setters leave the name out of their messages and it is added here: -1 for delayMs gives
    // "delayMs must be a whole number, 0 or more".
    if (auto ok = setter->second(next, value); !ok) return std::unexpected(name + " " + ok.error());
  }
  s = std::move(next);
  return {};
}

}  // namespace mh::gateway
