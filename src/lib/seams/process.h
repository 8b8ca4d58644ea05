#pragma once
// Starting processes: the portable swap starts the new executable, the installer hand-off starts
// the installer (and waits for a package installer). Behind a seam so tests observe what would be
// started.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace mh::platform {

class Processes {
 public:
  virtual ~Processes() = default;
  // Start `program` with `args`, the current environment and working folder; never waits for it
  // and releases its handles at once.
  virtual std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args = {}) = 0;
  // Start `program` the same way and wait until it has ended: its exit status (128 plus the
  // signal's number for a program a signal ended), or why it could not be started.
  virtual std::expected<int, std::string> run_to_end(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args) = 0;
};

Processes& system_processes();

}  // namespace mh::platform
