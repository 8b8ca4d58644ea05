#pragma once
// Reading the gateway's update manifest (the body of a 2xx answer other than 204).
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mh::update {

struct UpdateOffer {
  std::string version;    // announced version without leading "v" characters
  std::string url;        // absolute URL of the file for this copy
  std::string signature;  // Base64 of its minisign signature file
};

// nullopt: the announced version is not higher than current_version (never a downgrade).
// The whole document is read first (member types, version, pub_date, each entry's url and
// signature, the top-level url and signature when there is no `platforms`); entry_keys are looked
// up, in order, only when the version is newer. With `platforms` present the top-level url and
// signature are ignored. Two or more keys missing read
// "None of the fallback platforms `["a", "b"]` were found ...".
std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(std::string_view body,
                                                                            std::string_view current_version,
                                                                            std::span<const std::string> entry_keys);

}  // namespace mh::update
