/*
 * Decides from the leading bytes of a download which installer it is and returns its bytes with a
 * kind and a bare file name. MSI, EXE and Debian files are moved through unchanged. A ZIP is
 * opened in memory with libzip, and the first entry named like an MSI or EXE is unpacked under a
 * size limit. Failures come back as text.
 */
#include "lib/update/installer_format.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "lib/text/ascii.h"

namespace mh::update {
namespace {

constexpr std::array<std::uint8_t, 8> compound_file_magic = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::string_view no_installer_in_archive = "binary for the current target not found in the archive";

constexpr std::string_view ar_magic = "!<arch>\n";
constexpr std::size_t ar_header_size = 60;  // name 16, dates, ids, mode, size, then "`\n"

bool starts_with(const std::vector<std::uint8_t>& file, std::span<const std::uint8_t> magic) {
  return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin());
}

bool is_zip(const std::vector<std::uint8_t>& file) {
  // The size check comes first so that the four signature bytes can be read.
  if (file.size() < 4 || file[0] != 'P' || file[1] != 'K') return false;
  return (file[2] == 3 && file[3] == 4) || (file[2] == 5 && file[3] == 6) || (file[2] == 7 && file[3] == 8);
}

// The part after the last separator that any system would honour, so that no entry name can
// carry a folder or a drive with it.
std::string_view base_name(std::string_view name) {
  auto cut = name.find_last_of("/\\:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::optional<InstallerKind> kind_by_name(std::string_view name) {
  // Inside an archive the name alone sets the kind, and ".deb" is not among the accepted endings.
  if (text::ends_with_ignoring_ascii_case(name, ".msi")) return InstallerKind::Msi;
  if (text::ends_with_ignoring_ascii_case(name, ".exe")) return InstallerKind::Exe;
  return std::nullopt;
}

struct ArchiveCloser {
  // The archive is only read, so it is closed by discarding, which writes nothing back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

std::string archive_error(std::string_view what, const char* detail) {
  return "failed to read the archive: " + std::string(what) + (detail ? std::string(": ") + detail : "");
}

// Reads by chunks into a growing buffer: the size an entry declares is not believed, so neither a
// false header nor a compression bomb gets more memory than the limit.
std::expected<std::vector<std::uint8_t>, std::string> read_entry(zip_t* archive, zip_uint64_t index,
                                                                 std::uint64_t limit) {
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::unexpected(archive_error("cannot open entry", zip_strerror(archive)));
  std::vector<std::uint8_t> bytes;
  zip_stat_t stat;
  if (zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({stat.size, limit, 64u << 20})));
  std::array<std::uint8_t, 1 << 16> chunk;
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), chunk.data(), chunk.size());
    if (n < 0) return std::unexpected(archive_error("cannot read entry", zip_file_strerror(entry.get())));
    if (n == 0) return bytes;
    // Tested before the chunk is appended, so the buffer never holds more than `limit` bytes; an
    // entry of exactly `limit` bytes passes.
    if (bytes.size() + static_cast<std::uint64_t>(n) > limit)
      return std::unexpected("the installer in the archive is larger than " + std::to_string(limit) + " bytes");
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
}

std::expected<Installer, std::string> installer_from_archive(const std::vector<std::uint8_t>& file,
                                                             std::uint64_t limit) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. The source refers to the bytes of `file`, which
  // must therefore stay alive and unchanged until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(file.data(), file.size(), 0, &error);
  if (!source) {
    std::string text = archive_error("cannot open", zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // A successful open takes over the source, but after a failed one it still belongs to the
    // caller and must be freed here.
    zip_source_free(source);
    std::string text = archive_error("cannot open", zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, 0);
    // An entry whose name cannot be read is skipped rather than failing the whole archive.
    if (!raw) continue;
    std::string_view name(raw);
    if (name.ends_with('/') || name.ends_with('\\')) continue;  // a folder
    auto kind = kind_by_name(base_name(name));
    if (!kind) continue;
    auto bytes = read_entry(archive.get(), index, limit);
    // The first matching entry settles the outcome: if it cannot be read or is too large, later
    // entries are not tried.
    if (!bytes) return std::unexpected(bytes.error());
    // The name is copied into a string here because `raw` points into memory owned by the archive,
    // which closes on return.
    return Installer{*kind, std::move(*bytes), std::string(base_name(name))};
  }
  return std::unexpected(std::string(no_installer_in_archive));
}

}  // namespace

bool is_debian_package(const std::vector<std::uint8_t>& file) {
  // At least 8 + 60 = 68 bytes are needed, which makes the fixed offsets below valid.
  if (file.size() < ar_magic.size() + ar_header_size) return false;
  const std::string_view text(reinterpret_cast<const char*>(file.data()), ar_magic.size() + ar_header_size);
  if (!text.starts_with(ar_magic)) return false;
  const auto header = text.substr(ar_magic.size());
  if (header.substr(58, 2) != "`\n") return false;
  // The name field is padded with blanks; GNU ar ends a name with "/", dpkg-deb does not.
  auto name = header.substr(0, 16);
  while (name.ends_with(' ')) name.remove_suffix(1);
  // Blanks had to go first, as the slash stands before the padding: "debian-binary/  " loses two
  // blanks, then the slash.
  if (name.ends_with('/')) name.remove_suffix(1);
  return name == "debian-binary";
}

std::expected<Installer, std::string> recognize_installer(std::vector<std::uint8_t> file) {
  return recognize_installer(std::move(file), max_unpacked_installer_size);
}

std::expected<Installer, std::string> recognize_installer(std::vector<std::uint8_t> file,
                                                          std::uint64_t max_unpacked_size) {
  // The four formats start with different bytes, so at most one test can match. The plain formats
  // move the file into the result, while the ZIP branch keeps it in place for libzip to read from.
  if (starts_with(file, compound_file_magic)) return Installer{InstallerKind::Msi, std::move(file), "installer.msi"};
  if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z')
    return Installer{InstallerKind::Exe, std::move(file), "installer.exe"};
  if (is_zip(file)) return installer_from_archive(file, max_unpacked_size);
  if (is_debian_package(file)) return Installer{InstallerKind::Deb, std::move(file), "installer.deb"};
  return std::unexpected(std::string(kNotAnInstaller));
}

}  // namespace mh::update
