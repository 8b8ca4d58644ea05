/*
 * Decodes UTF-8 one sequence at a time: the lead byte fixes the length, continuation bytes add six
 * bits each, and the finished value is range-checked. is_utf8 steps through a text by the decoded
 * lengths.
 */
#include "lib/text/utf8.h"

#include <cstdint>

namespace mh::text {

std::optional<CodePoint> code_point_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return CodePoint{lead, 1};
  std::size_t extra = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07;
  } else {
    return std::nullopt;  // a continuation byte, an over-long two-byte lead, or past U+10FFFF
  }
  // The subtraction cannot wrap because `at` is below the size; the check keeps the loop inside
  // the text.
  if (text.size() - at <= extra) return std::nullopt;
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
    // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte(k) & 0x3F);
  }
  // Over-long forms, surrogates and code points past U+10FFFF are no characters.
  const char32_t smallest = extra == 2 ? 0x800 : extra == 3 ? 0x10000 : 0x80;
  if (value < smallest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
  return CodePoint{value, extra + 1};
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = code_point_at(text, at);
    if (!c) return false;
    at += c->length;
  }
  return true;
}

}  // namespace mh::text
