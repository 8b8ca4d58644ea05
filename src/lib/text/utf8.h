#pragma once
// Reading UTF-8: the one decoder behind every rule that looks at characters rather than bytes
// (white space, controls, text that must be valid).
#include <cstddef>
#include <optional>
#include <string_view>

namespace mh::text {

// The code point of the well-formed UTF-8 sequence starting at `text[at]`, with its length in
// bytes; nullopt for a byte that starts none (a stray continuation byte, an over-long form, a
// surrogate, a code point past U+10FFFF, or a sequence cut short).
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> code_point_at(std::string_view text, std::size_t at);

// Whether every byte of `text` belongs to a well-formed UTF-8 sequence.
bool is_utf8(std::string_view text);

}  // namespace mh::text
