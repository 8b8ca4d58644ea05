#pragma once
// The characters with the Unicode White_Space property, and trimming them from UTF-8 text.
#include <string_view>

namespace mh::text {

bool is_unicode_white_space(char32_t c);

// `text` without the Unicode white-space characters at both ends; bytes that are not UTF-8 stop
// the trimming and are kept.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace mh::text
