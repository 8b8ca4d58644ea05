/*
 * Turns free text into single, bounded log lines and appends them to a rotating file. A call to
 * log takes the process-wide lock and passes the text to the sink, which stamps it with its clock,
 * has log_line redact and then escape it, rotates the file if the line would not fit, and appends.
 * Redaction and escaping are plain functions over their arguments. The shared state is one sink
 * pointer behind a mutex, so until set_log or start_log installs a sink, lines are dropped.
 */
#include "lib/runtime/log.h"

#include <cstdio>
#include <mutex>

#include "lib/seams/log_files.h"
#include "lib/text/ascii.h"
#include "lib/text/utf8.h"

namespace mh::runtime {
namespace {

constexpr std::string_view kEllipsis = "…";

// Besides the overrides, the ranges cover the bidirectional embeddings (U+202A to U+202E) and
// isolates (U+2066 to U+2069), which could also reorder how a line reads.
bool needs_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string byte_escape(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte));
  return text;
}

std::string escape_of(char32_t c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (c < 0x80) return byte_escape(static_cast<unsigned char>(c));
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(c));
  return text;
}

// Cuts `text` to `limit` bytes without splitting a UTF-8 character, adding "…" when it cut.
std::string cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Steps back from the limit over continuation bytes to the start of a character. With limit 96
  // and a two-byte character at bytes 95 and 96, `end` becomes 95. The mark is added on top, so
  // the result can pass the limit by its size.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where an address quoted in free text ends: at blanks and quotes only, so that a control
// character inside an address cannot carry its query past the redaction.
bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// The mutex covers both replacing the sink and writing through it.
struct ProcessLog {
  std::mutex mutex;
  std::unique_ptr<LogSink> sink;
};

// Never destroyed: detached threads may still log while the process ends.
ProcessLog& process_log() {
  static auto* log = new ProcessLog;
  return *log;
}

}  // namespace

std::string utc_time_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is never negative: one millisecond before
  // 1970 gives 1969-12-31T23:59:59.999Z.
  const auto millis = floor<milliseconds>(when);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss time{millis - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

std::string escape_log_text(std::string_view text, std::size_t limit) {
  // The escaped form of the character (or stray byte) at `at`, and how many bytes it took.
  auto piece_at = [&](std::size_t at) -> std::pair<std::string, std::size_t> {
    const auto point = text::code_point_at(text, at);
    if (!point) return {byte_escape(static_cast<unsigned char>(text[at])), 1};
    // Doubled so that a backslash and an "n" already in the text cannot be taken for an escaped
    // line break.
    if (text[at] == '\\') return {"\\\\", 1};
    if (needs_escape(point->value)) return {escape_of(point->value), point->length};
    return {std::string(text.substr(at, point->length)), point->length};
  };
  std::string out;
  std::size_t at = 0;
  // Stops once the output passes the limit, so a huge text costs little more than a short one.
  for (; at < text.size() && out.size() <= limit;) {
    auto [piece, length] = piece_at(at);
    out += piece;
    at += length;
  }
  if (at == text.size() && out.size() <= limit) return out;
  // Too long: whole pieces up to the room that leaves for the mark saying the text goes on.
  const std::size_t room = limit >= kEllipsis.size() ? limit - kEllipsis.size() : 0;
  out.clear();
  // Starts over with the smaller room, stopping at the first piece that does not fit. With limit
  // 16 and a three-byte mark, 17 plain letters become 13 letters and the mark.
  for (at = 0; at < text.size();) {
    auto [piece, length] = piece_at(at);
    if (out.size() + piece.size() > room) break;
    out += piece;
    at += length;
  }
  return limit >= kEllipsis.size() ? out + std::string(kEllipsis) : out;
}

std::string log_line(std::chrono::system_clock::time_point when, std::string_view area, std::string_view text) {
  // Redaction must come first: escaping would turn a line break that ends an address into visible
  // text, and the address would then run on into what follows.
  return utc_time_stamp(when) + " " + escape_log_text(area, 16) + ": " +
         escape_log_text(redact_addresses_in(text), kLogTextLimit) + "\n";
}

std::string redact_address(std::string_view address) {
  std::size_t colon = 0;
  while (colon < address.size() && is_scheme_char(address[colon])) ++colon;
  // The test for colon > 0 also guards address[0] against an empty address.
  const bool has_scheme = colon > 0 && colon < address.size() && address[colon] == ':' &&
                          text::ascii_lower(address[0]) >= 'a' && text::ascii_lower(address[0]) <= 'z';
  if (!has_scheme) return "[address]";
  const std::string scheme = text::ascii_lowercase(address.substr(0, colon));
  std::string_view rest = address.substr(colon + 1);
  if ((scheme != "http" && scheme != "https") || !rest.starts_with("//")) return scheme + ":";

  rest.remove_prefix(2);
  // A backslash ends the host as a slash does, since browsers read it that way in http addresses.
  const std::size_t authority_end = std::min(rest.find_first_of("/?#\\"), rest.size());
  std::string_view host = rest.substr(0, authority_end);
  // The last "@" counts, so a password that itself holds an "@" is dropped whole.
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  return scheme + "://" + std::string(host) + cut(path, kLogPathLimit);
}

std::string redact_addresses_in(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = std::string_view::npos;
    for (std::size_t i = at; i < text.size(); ++i) {
      const auto tail = text.substr(i);
      if (text::starts_with_ignoring_ascii_case(tail, "http://") ||
          text::starts_with_ignoring_ascii_case(tail, "https://")) {
        start = i;
        break;
      }
    }
    if (start == std::string_view::npos) break;
    // The matched prefix holds no ending character, so each round moves forward. An address nested
    // in another's query goes with that query.
    std::size_t end = start;
    while (end < text.size() && !ends_address(text[end])) ++end;
    out += text.substr(at, start - at);
    out += redact_address(text.substr(start, end - start));
    at = end;
  }
  out += text.substr(std::min(at, text.size()));
  return out;
}

bool should_rotate(std::uint64_t file_bytes, std::uint64_t line_bytes, std::uint64_t limit) {
  // Subtracting from the limit avoids the overflow a sum could have. At limit 100 with 90 bytes
  // held, a line of 10 fits and one of 11 rotates. An empty file never rotates, even for an
  // overlong line.
  return file_bytes > 0 && line_bytes > limit - std::min(file_bytes, limit);
}

// Keeps a reference to `files`, which must outlive the sink.
LogSink::LogSink(platform::LogFiles& files, std::filesystem::path folder, std::uint64_t limit, Clock clock)
    : files_(files),
      file_(folder / std::string(kLogFileName)),
      rotated_(folder / std::string(kRotatedLogFileName)),
      limit_(limit),
      clock_(std::move(clock)) {}

void LogSink::write(std::string_view area, std::string_view text) {
  const std::string line = log_line(clock_(), area, text);
  // Another process of the client may append to the same file: its size is read each time.
  if (should_rotate(files_.size(file_), line.size(), limit_)) (void)files_.rename_replacing(file_, rotated_);
  (void)files_.append(file_, line);
}

void set_log(std::unique_ptr<LogSink> sink) {
  auto& log = process_log();
  std::lock_guard lock(log.mutex);
  // The old sink is destroyed under the lock, so no thread can still be writing through it.
  log.sink = std::move(sink);
}

void start_log(platform::LogFiles& files, const std::filesystem::path& folder) {
  // Leaves a log that was set earlier in place.
  if (folder.empty()) return;
  set_log(std::make_unique<LogSink>(files, folder));
}

void log(std::string_view area, std::string_view text) noexcept {
  try {
    auto& log = process_log();
    // Held for the whole write, which keeps the size check, rotation and append together among
    // threads. The mutex is not recursive, so nothing called by the write may log.
    std::lock_guard lock(log.mutex);
    if (log.sink) log.sink->write(area, text);
  } catch (...) {
  }
}

}  // namespace mh::runtime
