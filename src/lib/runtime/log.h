#pragma once
// The support log: a few hundred KiB of plain lines a user can send when something went wrong
// (start, update stages and failures, guard actions). What goes into a line is decided by plain
// functions; the process-wide sink is set once at start and may be written from any thread.
//
// Nothing secret may reach it: addresses keep only their scheme, host and (bounded) path, since
// tickets, code verifiers and match codes travel in queries, and no request or reply body is ever
// logged. Every line's text passes redact_addresses_in, so a cause from a lower layer that quotes
// an address loses its query too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mh::platform {
class LogFiles;
}

namespace mh::runtime {

inline constexpr std::string_view kLogFileName = "moonharbor.log";
// The one older copy, replaced at each rotation.
inline constexpr std::string_view kRotatedLogFileName = "moonharbor.log.1";
inline constexpr std::uint64_t kLogFileLimit = 256 * 1024;
// Bytes of a line's text once escaped; a longer one is cut and ends in "…".
inline constexpr std::size_t kLogTextLimit = 1024;
// Bytes of an address's path in the log; a longer one is cut and ends in "…".
inline constexpr std::size_t kLogPathLimit = 96;

// "2027-01-04T14:27:31.123Z", UTC with milliseconds.
std::string utc_time_stamp(std::chrono::system_clock::time_point when);

// The text with backslashes, control characters (C0, DEL, C1, line and paragraph separators) and
// the bidirectional overrides written as escapes (\n, \r, \t, \\, \xHH, \u{HHHH}), bytes that are
// no UTF-8 as \xHH, cut to at most `limit` bytes (ending in "…" when cut, never inside an escape
// or a character). A line of the log is then one line, and reads as what it holds.
std::string escape_log_text(std::string_view text, std::size_t limit);

// One line of the log, ending in a line break: time stamp, area word, colon, text (addresses
// redacted, escaped, bounded).
std::string log_line(std::chrono::system_clock::time_point when, std::string_view area, std::string_view text);

// An address as the log may hold it: http and https keep scheme, host, port and path (cut at
// kLogPathLimit bytes), losing user information, query and fragment; any other scheme keeps only
// "scheme:" (mail and phone addresses are personal, data and file addresses can be anything);
// text without a scheme becomes "[address]".
std::string redact_address(std::string_view address);

// `text` with every http and https address in it redacted as above.
std::string redact_addresses_in(std::string_view text);

// Whether the file must be rotated before a line of `line_bytes` is appended: when it holds
// something and the line would take it past `limit`.
bool should_rotate(std::uint64_t file_bytes, std::uint64_t line_bytes, std::uint64_t limit);

// Appends lines to `folder`/moonharbor.log, rotating it to moonharbor.log.1 at the limit. Failures
// to write are dropped. Not locked itself: the process-wide log serializes its writes.
class LogSink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  LogSink(platform::LogFiles& files, std::filesystem::path folder, std::uint64_t limit = kLogFileLimit,
          Clock clock = std::chrono::system_clock::now);
  void write(std::string_view area, std::string_view text);

 private:
  platform::LogFiles& files_;
  std::filesystem::path file_;
  std::filesystem::path rotated_;
  std::uint64_t limit_;
  Clock clock_;
};

// Sets the process-wide log, replacing the one before (null: none; the start of the process has
// none, so tests that never set one write nothing).
void set_log(std::unique_ptr<LogSink> sink);

// The client's log in `folder` over the system's files; no log when `folder` is empty.
void start_log(platform::LogFiles& files, const std::filesystem::path& folder);

// Writes one line to the process-wide log, if there is one. Never throws, from any thread.
void log(std::string_view area, std::string_view text) noexcept;

}  // namespace mh::runtime
