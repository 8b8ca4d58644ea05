#pragma once
// The progress event "qm-desktop-update": its payload, its stages, and the download percent.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mh::platform {
class Shell;
}

namespace mh::update {

inline constexpr std::string_view kUpdateProgressEvent = "qm-desktop-update";
// The detail of "restarting", whichever path installed the new version.
inline constexpr std::string_view kRestartingDetail = "Cập nhật hoàn tất! Đang tự khởi động lại ứng dụng...";

struct UpdateProgress {
  std::string_view state;
  unsigned percent = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string_view detail;
};

// Members in alphabetical order: detail, downloadedBytes, percent, state, totalBytes.
nlohmann::json progress_payload(const UpdateProgress& progress);

// Fire and forget: a failure to build or deliver the event is dropped.
void emit_update_progress(platform::Shell& shell, const UpdateProgress& progress);

// Received bytes times `cap`, held at 2^64 - 1 on overflow, divided by `total` and rounded down,
// then held between 3 and `cap`; 50 when no size was announced (total 0).
unsigned download_percent(std::uint64_t received, std::uint64_t total, unsigned cap);

// The per-run counters of the chunk handler.
class DownloadProgress {
 public:
  explicit DownloadProgress(unsigned cap) : cap_(cap) {}
  // Adds a part of `length` bytes; returns the percent to send when it differs from the last.
  std::optional<unsigned> add_chunk(std::uint64_t length, std::uint64_t total);
  std::uint64_t received() const { return received_; }

 private:
  unsigned cap_;
  std::uint64_t received_ = 0;
  unsigned last_percent_ = 0;
};

}  // namespace mh::update
