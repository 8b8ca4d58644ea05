#pragma once
// Verification of an update file against a minisign signature made with the update key.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mh::update {

// public_key_base64: Base64 of the two-line minisign public-key file (the update setting).
// signature_base64: Base64 of the four-line minisign signature file (a manifest's `signature`).
// data: the whole downloaded file; it is read in place, never copied ("ED" hashes it in place).
// announced_version: the manifest's version; when given, a "version:" field in the trusted
// comment must name the same release (see same_release in semver.h), else its text exactly.
// The error is the cause text a user sees after the update run's prefix.
std::expected<void, std::string> verify_update_signature(std::string_view public_key_base64,
                                                         std::string_view signature_base64,
                                                         std::span<const std::uint8_t> data,
                                                         std::optional<std::string_view> announced_version);

}  // namespace mh::update
