#include "lib/text/white_space.h"

#include "lib/text/utf8.h"

namespace mh::text {
namespace {

// Length of the white-space character that ends `text`, or 0. UTF-8 synchronises itself: at most
// one well-formed sequence ends at any place, so the first length that reads as one is it.
std::size_t white_space_at_end(std::string_view text) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const auto c = code_point_at(text, text.size() - length);
    if (c && c->length == length) return is_unicode_white_space(c->value) ? length : 0;
  }
  return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto c = code_point_at(text, 0);
    if (!c || !is_unicode_white_space(c->value)) break;
    text.remove_prefix(c->length);
  }
  while (const std::size_t length = white_space_at_end(text)) text.remove_suffix(length);
  return text;
}

}  // namespace mh::text
