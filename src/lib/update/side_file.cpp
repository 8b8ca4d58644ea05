/*
 * Derives the side path from the name alone, without touching the disk.
 */
#include "lib/update/side_file.h"

namespace mh::update {

std::filesystem::path side_file_path(const std::filesystem::path& exe) {
  auto side = exe;
  side.replace_extension(".exe.old");
  return side;
}

}  // namespace mh::update
