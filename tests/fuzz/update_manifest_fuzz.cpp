// A gateway's update manifest: any body reads as an offer, "no update" or an error text, and an
// offer is always a strictly newer version in canonical form with a download address.
#include <array>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lib/update/semver.h"
#include "lib/update/update_manifest.h"

namespace {

using mh::update::compare_semver;
using mh::update::parse_semver;
using mh::update::read_update_manifest;

// The running copy's version and entry keys come from the build, so the first byte only picks
// among forms a build can have; the fuzzer spends its effort on the body.
constexpr std::array<std::string_view, 5> kCurrentVersions = {"1.1.3", "0.0.0", "1.2.0-beta.1", "v2.0.0",
                                                              "18446744073709551615.0.0"};
const std::array<std::vector<std::string>, 4> kEntryKeys = {
    std::vector<std::string>{"linux-x86_64-portable"},
    std::vector<std::string>{"linux-x86_64-nsis", "linux-x86_64"},
    std::vector<std::string>{"windows-x86_64-msi"},
    std::vector<std::string>{},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view current = kCurrentVersions[data[0] % kCurrentVersions.size()];
  const auto& keys = kEntryKeys[(data[0] / kCurrentVersions.size()) % kEntryKeys.size()];
  const std::string_view body = mh::fuzz::as_text(data + 1, size - 1);

  const auto result = read_update_manifest(body, current, keys);
  if (!result) {
    FUZZ_CHECK(!result.error().empty());
    return 0;
  }
  if (!*result) return 0;

  const auto& offer = **result;
  const auto offered = parse_semver(offer.version);
  FUZZ_CHECK(offered);
  FUZZ_CHECK(to_string(*offered) == offer.version);
  FUZZ_CHECK(compare_semver(*offered, *parse_semver(current)) > 0);
  FUZZ_CHECK(!offer.url.empty());

  // The same document never offers the version a copy already runs.
  const auto again = read_update_manifest(body, offer.version, keys);
  FUZZ_CHECK(again && !*again);
  return 0;
}
