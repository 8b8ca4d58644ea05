#pragma once
// The support log over files held in memory, set as the process-wide log for one test and
// removed after it.
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/runtime/log.h"
#include "lib/seams/log_files.h"

namespace mh::test {

class MemoryLogFiles : public platform::LogFiles {
 public:
  std::map<std::filesystem::path, std::string> files;
  bool refuse_appends = false;

  std::filesystem::path log_folder(std::string_view bundle_id) const override {
    return std::filesystem::path("/state") / std::string(bundle_id);
  }
  std::uint64_t size(const std::filesystem::path& file) const override {
    auto found = files.find(file);
    return found == files.end() ? 0 : found->second.size();
  }
  bool append(const std::filesystem::path& file, std::string_view bytes) override {
    if (refuse_appends) return false;
    files[file] += bytes;
    return true;
  }
  bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    auto found = files.find(from);
    if (found == files.end()) return false;
    files[to] = std::move(found->second);
    files.erase(from);
    return true;
  }
  std::string text(const std::filesystem::path& file) const {
    auto found = files.find(file);
    return found == files.end() ? std::string() : found->second;
  }
};

// The lines of a log's text, each without its time stamp ("2027-01-04T14:27:31.123Z ").
inline std::vector<std::string> lines_after_stamps(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 25 ? line.substr(25) : line);
  return lines;
}

// While it lives, the process-wide log writes to `folder` over `files`.
class ProcessLogFor {
 public:
  ProcessLogFor(platform::LogFiles& files, const std::filesystem::path& folder) {
    runtime::set_log(std::make_unique<runtime::LogSink>(files, folder));
  }
  ~ProcessLogFor() { runtime::set_log(nullptr); }
  ProcessLogFor(const ProcessLogFor&) = delete;
  ProcessLogFor& operator=(const ProcessLogFor&) = delete;
};

}  // namespace mh::test
