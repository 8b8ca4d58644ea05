#pragma once
// Starting processes: the portable swap starts the new executable, the installer hand-off starts
// the installer. Behind a seam so tests observe what would be started.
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
};

Processes& system_processes();

}  // namespace mh::platform
