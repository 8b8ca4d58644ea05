// moonharbor-verify PUBKEY FILE SIGNATURE_FILE [ANNOUNCED_VERSION]
// Runs the client's own verification of an update file: nothing printed and exit 0 when the
// client would accept it, the client's cause text and exit 1 when not, exit 2 on a usage error.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "lib/update/minisign.h"

namespace {

// The file stays in the page cache: mapping it costs no second copy however large it is.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fail();
      return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      fail();
      close(fd);
      return;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        fail();
        size_ = 0;
      } else {
        data_ = static_cast<const std::uint8_t*>(p);
        madvise(p, size_, MADV_SEQUENTIAL);
      }
    }
    close(fd);
  }
  ~MappedFile() {
    if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::optional<std::string>& error() const { return error_; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void fail() { error_ = std::strerror(errno); }
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::optional<std::string> error_;
};

// A text saved by an editor or by `base64` ends with a line break that is not part of it.
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s PUBKEY FILE SIGNATURE_FILE [ANNOUNCED_VERSION]\n", argv[0]);
    return 2;
  }
  MappedFile file(argv[2]);
  if (file.error()) {
    std::fprintf(stderr, "%s: %s\n", argv[2], file.error()->c_str());
    return 1;
  }
  std::ifstream sig_in(argv[3], std::ios::binary);
  if (!sig_in) {
    std::fprintf(stderr, "%s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  std::string signature{std::istreambuf_iterator<char>(sig_in), {}};

  std::optional<std::string_view> version;
  if (argc == 5) version = argv[4];
  auto result = mh::update::verify_update_signature(trim(argv[1]), trim(signature), file.bytes(), version);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
