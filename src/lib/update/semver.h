#pragma once
// Semantic versions as the update manifest and the signed trusted comment write them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mh::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"
};

// Strict semantic-version grammar (no leading zeros in numbers, non-empty identifiers of
// [0-9A-Za-z-]). Any number of leading lower-case "v" characters is dropped first; a capital "V"
// is not, so "V1.2.0" does not parse.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: <0, 0, >0. Build metadata takes no part, so 1.2.0+a and 1.2.0+b rank equal (and a
// manifest offering one to a copy running the other offers no update).
int compare_semver(const SemVer& a, const SemVer& b);

// Same precedence and the same build metadata: the same release, as a signature names it.
bool same_release(const SemVer& a, const SemVer& b);

// Canonical text, without any leading "v": "1.2.0-beta.1+exp.7".
std::string to_string(const SemVer& version);

}  // namespace mh::update
