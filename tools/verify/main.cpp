// moonharbor-verify PUBKEY FILE SIGNATURE_FILE [ANNOUNCED_VERSION]
// Runs the client's own verification of an update file: nothing printed and exit 0 when the
// client would accept it, the client's cause text and exit 1 when not, exit 2 on a usage error.
// The release command's checks, with the same exits:
//   moonharbor-verify --client EXECUTABLE FILE SIGNATURE_FILE ANNOUNCED_VERSION
//       the same verification against the update key built into EXECUTABLE (a built client)
//   moonharbor-verify --key-of EXECUTABLE       prints that key
//   moonharbor-verify --manifest MANIFEST_FILE  reads the manifest as each kind of copy does and
//       prints "version V", then per copy "COPY ENTRY_KEY URL SIGNATURE"
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "lib/update/minisign.h"
#include "release_checks.h"

namespace {

// The file stays in the page cache: mapping it costs no second copy however large it is. Opened
// through the C library on both systems, so that a failure reads the same ("No such file or
// directory").
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
#ifdef _WIN32
    int fd = _wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY);
#else
    int fd = open(path, O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) {
      fail();
      return;
    }
#ifdef _WIN32
    struct _stat64 st;  // 64-bit sizes: update files may pass 2 GiB
    if (_fstat64(fd, &st) != 0) {
#else
    struct stat st;
    if (fstat(fd, &st) != 0) {
#endif
      fail();
      close(fd);
      return;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) map(fd);
    close(fd);
  }
  ~MappedFile() {
#ifdef _WIN32
    if (data_) UnmapViewOfFile(data_);
#else
    if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
#endif
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::optional<std::string>& error() const { return error_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

#ifdef _WIN32
  static std::wstring widen(std::string_view utf8) {
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        static_cast<int>(wide.size()));
    return wide;
  }
#endif

 private:
  void map(int fd) {
#ifdef _WIN32
    HANDLE mapping =
        CreateFileMappingW(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* p = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (mapping) CloseHandle(mapping);
    if (!p) {
      error_ = "the file could not be mapped (error " + std::to_string(GetLastError()) + ")";
      size_ = 0;
      return;
    }
    data_ = static_cast<const std::uint8_t*>(p);
#else
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      fail();
      size_ = 0;
      return;
    }
    data_ = static_cast<const std::uint8_t*>(p);
    madvise(p, size_, MADV_SEQUENTIAL);
#endif
  }
  void fail() { error_ = std::strerror(errno); }
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

// The whole of a small file (a signature, a manifest), or nullopt with the cause printed.
std::optional<std::string> read_text(const char* path) {
#ifdef _WIN32
  std::ifstream in(std::filesystem::path(MappedFile::widen(path)), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  if (!in) {
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
    return std::nullopt;
  }
  return std::string{std::istreambuf_iterator<char>(in), {}};
}

int verify(std::string_view key, const char* file_path, const char* signature_path,
           std::optional<std::string_view> version) {
  MappedFile file(file_path);
  if (file.error()) {
    std::fprintf(stderr, "%s: %s\n", file_path, file.error()->c_str());
    return 1;
  }
  auto signature = read_text(signature_path);
  if (!signature) return 1;
  // The texts go to the client's check exactly as given: a release the client would refuse (a
  // signature saved with a closing line break, say) must fail here too.
  auto result = mh::update::verify_update_signature(key, *signature, file.bytes(), version);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}

std::optional<std::string> key_of(const char* executable_path) {
  MappedFile executable(executable_path);
  if (executable.error()) {
    std::fprintf(stderr, "%s: %s\n", executable_path, executable.error()->c_str());
    return std::nullopt;
  }
  auto key = mh::verify::embedded_update_key(executable.bytes());
  if (!key) {
    std::fprintf(stderr, "%s: %s\n", executable_path, key.error().c_str());
    return std::nullopt;
  }
  return *key;
}

int print_manifest_entries(const char* manifest_path) {
  auto manifest = read_text(manifest_path);
  if (!manifest) return 1;
  auto read = mh::verify::entries_of_every_copy(*manifest);
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().c_str());
    return 1;
  }
  std::printf("version %s\n", read->version.c_str());
  for (const auto& e : read->entries)
    std::printf("%s %s %s %s\n", e.copy.c_str(), e.key.c_str(), e.url.c_str(), e.signature.c_str());
  return 0;
}

int run(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--client" && argc == 6) {
    auto key = key_of(argv[2]);
    return key ? verify(*key, argv[3], argv[4], argv[5]) : 1;
  }
  if (mode == "--key-of" && argc == 3) {
    auto key = key_of(argv[2]);
    if (key) std::printf("%s\n", key->c_str());
    return key ? 0 : 1;
  }
  if (mode == "--manifest" && argc == 3) return print_manifest_entries(argv[2]);
  if (argc < 4 || argc > 5 || mode.starts_with("--")) {
    std::fprintf(stderr, "usage: moonharbor-verify PUBKEY FILE SIGNATURE_FILE [ANNOUNCED_VERSION]\n");
    return 2;
  }
  std::optional<std::string_view> version;
  if (argc == 5) version = argv[4];
  return verify(argv[1], argv[2], argv[3], version);
}

#ifdef _WIN32
// Arguments arrive as UTF-16 and are read as UTF-8 like everywhere else; the texts go out with the
// same line ends as on Linux, so both tools print the same bytes.
int wmain(int argc, wchar_t** wargv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::wstring_view arg(wargv[i]);
    std::string utf8(
        WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), utf8.data(),
                        static_cast<int>(utf8.size()), nullptr, nullptr);
    args.push_back(std::move(utf8));
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
