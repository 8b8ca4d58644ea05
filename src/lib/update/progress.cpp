#include "lib/update/progress.h"

#include <algorithm>
#include <limits>

#include "lib/runtime/log.h"
#include "lib/seams/shell.h"

namespace mh::update {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}

std::string stage_text(const UpdateProgress& progress) {
  std::string text = "stage " + std::string(progress.state) + " " + std::to_string(progress.percent) + "%";
  if (progress.total_bytes > 0)
    text += ", " + std::to_string(progress.downloaded_bytes) + " of " + std::to_string(progress.total_bytes) + " bytes";
  return text;
}

}  // namespace

nlohmann::json progress_payload(const UpdateProgress& progress) {
  return nlohmann::json{{"detail", progress.detail},
                        {"downloadedBytes", progress.downloaded_bytes},
                        {"percent", progress.percent},
                        {"state", progress.state},
                        {"totalBytes", progress.total_bytes}};
}

void emit_update_progress(platform::Shell& shell, const UpdateProgress& progress) {
  // Each stage once; the download's percent steps would fill the log.
  if (progress.state != "downloading") runtime::log("update", stage_text(progress));
  try {
    shell.emit_event(std::string(kUpdateProgressEvent), progress_payload(progress));
  } catch (...) {
  }
}

// `cap` must be at least 3, since std::clamp needs ordered bounds. With 50 of 200 bytes and a cap
// of 90, 4500 / 200 gives 22.
unsigned download_percent(std::uint64_t received, std::uint64_t total, unsigned cap) {
  if (total == 0) return 50;
  std::uint64_t percent = saturating_multiply(received, cap) / total;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(percent, 3, cap));
}

std::optional<unsigned> DownloadProgress::add_chunk(std::uint64_t length, std::uint64_t total) {
  // Tests the room left before adding, because the unsigned sum would wrap.
  received_ = length > kMax - received_ ? kMax : received_ + length;
  unsigned percent = download_percent(received_, total, cap_);
  if (percent == last_percent_) return std::nullopt;
  last_percent_ = percent;
  return percent;
}

}  // namespace mh::update
