#pragma once
// The machine's real file services with the running executable placed where the test wants it.
// A test may also take hard links away (as on a file system that has none, or Windows) or make
// writes stop halfway and fail (a disk that runs out of room). The Windows tests build this too.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "bytes.h"
#include "lib/seams/files.h"

namespace mh::test {

class FilesWithExecutable : public platform::FileSystem {
 public:
  explicit FilesWithExecutable(std::filesystem::path exe, bool links = true) : exe_(std::move(exe)), links_(links) {}

  // When set, each write puts half the file on disk and then fails with this text.
  std::optional<std::string> write_failure;

  std::expected<std::filesystem::path, std::string> executable_path() const override { return exe_; }
  bool exists(const std::filesystem::path& p) const override { return real().exists(p); }
  bool is_regular_file(const std::filesystem::path& p) const override { return real().is_regular_file(p); }
  std::expected<std::vector<std::string>, std::string> entry_names(const std::filesystem::path& f) const override {
    return real().entry_names(f);
  }
  std::expected<void, std::string> remove_file(const std::filesystem::path& p) override {
    return real().remove_file(p);
  }
  std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) override {
    return real().rename_replacing(from, to);
  }
  std::expected<void, std::string> write_file(const std::filesystem::path& p, std::span<const std::uint8_t> bytes,
                                              const platform::WriteOptions& options) override {
    if (!write_failure) return real().write_file(p, bytes, options);
    (void)real().write_file(p, bytes.first(bytes.size() / 2), options);
    return std::unexpected(*write_failure);
  }
  std::expected<Bytes, std::string> read_file(const std::filesystem::path& p) const override {
    return real().read_file(p);
  }
  std::expected<std::unique_ptr<platform::FileLock>, std::string> try_lock_file(
      const std::filesystem::path& p) override {
    return real().try_lock_file(p);
  }
  std::expected<void, std::string> link_file(const std::filesystem::path& from,
                                             const std::filesystem::path& to) override {
    if (!links_) return std::unexpected(std::string("Operation not permitted"));
    return real().link_file(from, to);
  }

 protected:
  bool links() const { return links_; }

 private:
  static platform::FileSystem& real() { return platform::system_file_system(); }
  std::filesystem::path exe_;
  bool links_;
};

}  // namespace mh::test
