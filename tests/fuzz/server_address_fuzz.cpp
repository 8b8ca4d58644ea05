// The gateway address a page passes to an update run: normalising never lets anything but a web
// address through, never grows when applied again, and the manifest address is built on it alone.
#include <string>

#include "fuzz_support.h"
#include "lib/text/white_space.h"
#include "lib/update/address.h"

namespace {

using namespace mh::update;

bool has_upper_case(std::string_view text) {
  for (char c : text)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = mh::fuzz::as_text(data, size);

  const std::string_view trimmed = mh::text::trim_unicode_white_space(input);
  FUZZ_CHECK(trimmed.data() >= input.data() && trimmed.data() + trimmed.size() <= input.data() + input.size());
  FUZZ_CHECK(mh::text::trim_unicode_white_space(trimmed) == trimmed);

  if (const auto scheme = url_scheme(input)) FUZZ_CHECK(!has_upper_case(*scheme));

  const auto normalized = normalize_server_url(input);
  if (!normalized) {
    FUZZ_CHECK(normalized.error() == "Invalid Gateway server URL");
    return 0;
  }
  const std::string& address = *normalized;
  FUZZ_CHECK(address.starts_with("http://") || address.starts_with("https://"));
  FUZZ_CHECK(!address.ends_with('/'));
  FUZZ_CHECK(input.find(address) != std::string_view::npos);
  // White space is trimmed before the slashes go, so "http://h\u0085/" keeps its U+0085 and a
  // second pass may shorten the address further ("http:///\u3000/" even to a rejected "http:"),
  // never lengthen it.
  if (const auto again = normalize_server_url(address)) FUZZ_CHECK(address.starts_with(*again));

  if (const auto manifest = manifest_address(address)) {
    FUZZ_CHECK(*manifest == address + std::string(kManifestPath));
  } else {
    FUZZ_CHECK(manifest.error().starts_with("Invalid updater manifest URL: "));
  }
  return 0;
}
