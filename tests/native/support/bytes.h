#pragma once
// File contents as the file seam carries them, and a short way to write them in a test.
#include <cstdint>
#include <string_view>
#include <vector>

namespace mh::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace mh::test
