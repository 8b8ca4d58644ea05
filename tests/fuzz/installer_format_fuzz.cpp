// A verified download handed to the installer step: the format is told by its first bytes, a ZIP
// is opened in memory, and whatever the archive holds, the result is a bare installer file name of
// the right kind and no more bytes than the limit.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lib/update/installer_format.h"

namespace {

using mh::update::InstallerKind;

// Small enough that a compression bomb ends quickly, large enough for the seeds' entries.
constexpr std::uint64_t kLimit = 4u << 20;

bool starts_with(std::string_view input, std::string_view magic) { return input.substr(0, magic.size()) == magic; }

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (mh::fuzz::ascii_lower(name[name.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = mh::fuzz::as_text(data, size);
  auto result = mh::update::recognize_installer(std::vector<std::uint8_t>(data, data + size), kLimit);

  if (starts_with(input, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    FUZZ_CHECK(result && result->kind == InstallerKind::Msi && result->file_name == "installer.msi");
    FUZZ_CHECK(result->bytes.size() == size && std::equal(result->bytes.begin(), result->bytes.end(), data));
  } else if (starts_with(input, "MZ")) {
    FUZZ_CHECK(result && result->kind == InstallerKind::Exe && result->file_name == "installer.exe");
    FUZZ_CHECK(result->bytes.size() == size && std::equal(result->bytes.begin(), result->bytes.end(), data));
  } else if (starts_with(input, std::string_view("PK\x03\x04", 4)) || starts_with(input, std::string_view("PK\x05\x06", 4)) ||
             starts_with(input, std::string_view("PK\x07\x08", 4))) {
    if (result) {
      const std::string& name = result->file_name;
      FUZZ_CHECK(!name.empty() && name.find_first_of("/\\:") == std::string::npos);
      FUZZ_CHECK(name.find('\0') == std::string::npos);
      FUZZ_CHECK(ends_with_ignoring_case(name, result->kind == InstallerKind::Msi ? ".msi" : ".exe"));
      FUZZ_CHECK(result->bytes.size() <= kLimit);
    } else {
      FUZZ_CHECK(!result.error().empty());
    }
  } else {
    FUZZ_CHECK(!result && result.error() == "invalid updater binary format");
  }
  return 0;
}
