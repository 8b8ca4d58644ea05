#pragma once
// The Content-Length rule of both HTTP clients: only a valid unsigned decimal number counts, and a
// header block whose lengths disagree, or one of which is invalid, leaves the length unknown.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/text/ascii.h"

namespace mh::platform {

inline std::string_view trim_header_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A Content-Length value, optional white space around it: digits only, within 64 bits.
inline std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  value = trim_header_space(value);
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return length;
}

// Fed the lines of one response's header block (a status line starts a new block, so a
// redirect's block is replaced by the next), it gives the block's Content-Length.
class ContentLengthReader {
 public:
  void header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      *this = {};
      return;
    }
    constexpr std::string_view name = "content-length:";
    if (!text::starts_with_ignoring_ascii_case(line, name)) return;
    auto value = parse_content_length(line.substr(name.size()));
    if (!value || (seen_ && length_ != value)) invalid_ = true;
    seen_ = true;
    length_ = value;
  }

  std::optional<std::uint64_t> length() const { return invalid_ ? std::nullopt : length_; }

 private:
  std::optional<std::uint64_t> length_;
  bool invalid_ = false;
  bool seen_ = false;
};

}  // namespace mh::platform
