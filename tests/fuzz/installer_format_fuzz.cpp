// A verified download handed to the installer step: the format is told by its first bytes, a ZIP
// is opened in memory, and whatever the archive holds, the result is a bare installer file name of
// the right kind and no more bytes than the limit.
//
// An input starting with "A" describes an archive instead, written here with libzip so that valid
// archives with many entry names and methods are common: a limit byte (odd: 64 bytes), then
// entries separated by kPartSeparator, each a method byte, the name up to a line break, and the
// contents. The installer taken must then be the first entry that names one.
#include <zip.h>

#include <algorithm>
#include <optional>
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

constexpr std::size_t kMaxEntries = 64;

struct Entry {
  std::string name;
  std::string contents;
};

std::string_view base_name(std::string_view name) {
  auto cut = name.find_last_of("/\\:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::optional<InstallerKind> kind_of(std::string_view name) {
  if (name.ends_with('/') || name.ends_with('\\')) return std::nullopt;
  if (ends_with_ignoring_case(base_name(name), ".msi")) return InstallerKind::Msi;
  if (ends_with_ignoring_case(base_name(name), ".exe")) return InstallerKind::Exe;
  return std::nullopt;
}

// Writes the described entries into an in-memory archive; `added` receives those libzip took, in
// archive order. Names keep to printable ASCII so that no encoding guess changes them on reading.
std::optional<std::vector<std::uint8_t>> write_archive(std::string_view description, std::vector<Entry>& added) {
  static const zip_int32_t methods[] = {ZIP_CM_STORE, ZIP_CM_DEFLATE, ZIP_CM_BZIP2, ZIP_CM_XZ, ZIP_CM_LZMA};
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_error_fini(&error);
  if (!buffer) return std::nullopt;
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
  if (!archive) {
    zip_source_free(buffer);
    return std::nullopt;
  }
  zip_source_keep(buffer);
  for (std::string_view part : mh::fuzz::split_parts(description, kMaxEntries)) {
    if (part.empty()) continue;
    const zip_int32_t method = methods[static_cast<std::uint8_t>(part[0]) % std::size(methods)];
    part.remove_prefix(1);
    const auto nl = part.find('\n');
    Entry entry{std::string(part.substr(0, nl)), nl == std::string_view::npos ? "" : std::string(part.substr(nl + 1))};
    for (char& c : entry.name)
      if (c < 0x20 || c > 0x7E) c = '_';
    // The source reads the contents in place when the archive is written, so they live in `added`,
    // whose room is reserved for every part: it never moves them.
    const Entry& kept = added.emplace_back(std::move(entry));
    zip_source_t* source = zip_source_buffer(archive, kept.contents.data(), kept.contents.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, kept.name.c_str(), source, 0) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      added.pop_back();
      continue;
    }
    if (zip_compression_method_supported(method, 1))
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(buffer);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  zip_stat_t stat;
  if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
    bytes.resize(stat.size);
    if (zip_source_read(buffer, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size())) bytes.clear();
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

void check_written_archive(std::string_view description) {
  if (description.empty()) return;
  const std::uint64_t limit = description[0] & 1 ? 64 : kLimit;
  std::vector<Entry> entries;
  entries.reserve(kMaxEntries);
  auto archive = write_archive(description.substr(1), entries);
  if (!archive) return;
  auto result = mh::update::recognize_installer(*archive, limit);

  const auto expected = std::ranges::find_if(entries, [](const Entry& e) { return kind_of(e.name).has_value(); });
  if (expected == entries.end()) {
    FUZZ_CHECK(!result && result.error() == "binary for the current target not found in the archive");
  } else if (expected->contents.size() > limit) {
    FUZZ_CHECK(!result && result.error().starts_with("the installer in the archive is larger than"));
  } else {
    FUZZ_CHECK(result);
    FUZZ_CHECK(result->kind == *kind_of(expected->name));
    FUZZ_CHECK(result->file_name == base_name(expected->name));
    FUZZ_CHECK(std::ranges::equal(result->bytes, expected->contents,
                                  [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = mh::fuzz::as_text(data, size);
  if (input.starts_with('A')) {
    check_written_archive(input.substr(1));
    return 0;
  }
  auto result = mh::update::recognize_installer(std::vector<std::uint8_t>(data, data + size), kLimit);

  if (starts_with(input, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    FUZZ_CHECK(result && result->kind == InstallerKind::Msi && result->file_name == "installer.msi");
    FUZZ_CHECK(result->bytes.size() == size && std::equal(result->bytes.begin(), result->bytes.end(), data));
  } else if (starts_with(input, "MZ")) {
    FUZZ_CHECK(result && result->kind == InstallerKind::Exe && result->file_name == "installer.exe");
    FUZZ_CHECK(result->bytes.size() == size && std::equal(result->bytes.begin(), result->bytes.end(), data));
  } else if (starts_with(input, std::string_view("PK\x03\x04", 4)) ||
             starts_with(input, std::string_view("PK\x05\x06", 4)) ||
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
  } else if (starts_with(input, "!<arch>\n")) {
    // An ar archive is a Debian package only with "debian-binary" as its first member's name.
    if (result) {
      FUZZ_CHECK(result->kind == InstallerKind::Deb && result->file_name == "installer.deb");
      FUZZ_CHECK(input.substr(8, 13) == "debian-binary" && input.size() >= 68 && input.substr(66, 2) == "`\n");
      FUZZ_CHECK(result->bytes.size() == size && std::equal(result->bytes.begin(), result->bytes.end(), data));
    } else {
      FUZZ_CHECK(result.error() == "invalid updater binary format");
    }
  } else {
    FUZZ_CHECK(!result && result.error() == "invalid updater binary format");
  }
  return 0;
}
