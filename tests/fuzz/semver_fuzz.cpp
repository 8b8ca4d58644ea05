// Version texts from a manifest or a trusted comment: parsing never fails loudly, the canonical
// text reads back as the same version, and precedence is an order (antisymmetric, transitive).
#include <string>

#include "fuzz_support.h"
#include "lib/update/semver.h"

namespace {

using mh::update::compare_semver;
using mh::update::parse_semver;
using mh::update::same_release;
using mh::update::SemVer;

int sign(int c) { return (c > 0) - (c < 0); }

bool identical(const SemVer& a, const SemVer& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release &&
         a.build == b.build;
}

void check_one(std::string_view text, const SemVer& v) {
  const std::string canonical = to_string(v);
  const auto again = parse_semver(canonical);
  FUZZ_CHECK(again && identical(*again, v));
  FUZZ_CHECK(to_string(*again) == canonical);
  FUZZ_CHECK(!canonical.starts_with('v'));
  FUZZ_CHECK(compare_semver(v, v) == 0 && same_release(v, v));

  // Leading lower-case "v" characters never change the version.
  const auto prefixed = parse_semver("vv" + std::string(text));
  FUZZ_CHECK(prefixed && identical(*prefixed, v));

  // A release ranks above each of its pre-releases, and build metadata takes no part.
  SemVer release = v;
  release.pre_release.clear();
  if (!v.pre_release.empty()) FUZZ_CHECK(compare_semver(v, release) < 0 && compare_semver(release, v) > 0);
  SemVer bare = v;
  bare.build.clear();
  FUZZ_CHECK(compare_semver(v, bare) == 0);
  FUZZ_CHECK(same_release(v, bare) == v.build.empty());
}

void check_pair(const SemVer& a, const SemVer& b) {
  const int ab = compare_semver(a, b), ba = compare_semver(b, a);
  FUZZ_CHECK(sign(ab) == -sign(ba));
  if (same_release(a, b)) FUZZ_CHECK(ab == 0 && same_release(b, a));
}

void check_triple(const SemVer& a, const SemVer& b, const SemVer& c) {
  const int ab = sign(compare_semver(a, b)), bc = sign(compare_semver(b, c)), ac = sign(compare_semver(a, c));
  if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0);
  if (ab >= 0 && bc >= 0) FUZZ_CHECK(ac >= 0);
  if (ab == 0 && bc == 0) FUZZ_CHECK(ac == 0);
  if (ab == 0) FUZZ_CHECK(ac == bc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Up to three texts, one a line; the last keeps any further lines.
  std::string_view input = mh::fuzz::as_text(data, size);
  std::string_view texts[3];
  std::size_t count = 0;
  while (count < 2) {
    auto nl = input.find('\n');
    if (nl == std::string_view::npos) break;
    texts[count++] = input.substr(0, nl);
    input.remove_prefix(nl + 1);
  }
  texts[count++] = input;

  std::optional<SemVer> parsed[3];
  for (std::size_t i = 0; i < count; ++i) {
    parsed[i] = parse_semver(texts[i]);
    if (parsed[i]) check_one(texts[i], *parsed[i]);
  }
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t j = 0; j < count; ++j)
      if (parsed[i] && parsed[j]) check_pair(*parsed[i], *parsed[j]);
  if (count == 3 && parsed[0] && parsed[1] && parsed[2]) {
    // Every order of the three, so each law is tried with every version in the middle.
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : orders) check_triple(*parsed[o[0]], *parsed[o[1]], *parsed[o[2]]);
  }
  return 0;
}
