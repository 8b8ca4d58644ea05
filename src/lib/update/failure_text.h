#pragma once
// How an update failure reads on the page: the stage's prefix, which ends in a colon, one space,
// then the cause text of the layer below as it came.
#include <expected>
#include <string>
#include <string_view>

namespace mh::update {

inline std::unexpected<std::string> failure(std::string_view prefix, std::string_view cause) {
  return std::unexpected(std::string(prefix) + " " + std::string(cause));
}

}  // namespace mh::update
