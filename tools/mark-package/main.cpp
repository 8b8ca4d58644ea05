// Writes the package type into a built executable: the packaging step for MSI, NSIS or the
// Debian package runs
//   moonharbor-mark-package <executable> <msi|nsis|deb>
// on the file it packages. The file must hold the marker exactly once.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "lib/seams/package_marker.h"

namespace {

constexpr std::string_view kTag = "MHPKGTYPE:";
static_assert(kTag.size() == mh::platform::kPackageMarkerTagSize);

// A value field as the build or an earlier marking leaves it: lower-case letters, then NULs only.
bool is_marker_value(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] >= 'a' && field[i] <= 'z') ++i;
  if (i == 0) return false;
  return std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i), field.end(), [](char c) { return c == '\0'; });
}

int fail(const std::string& message) {
  std::cerr << "moonharbor-mark-package: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: moonharbor-mark-package <executable> <msi|nsis|deb>");
  const std::string path = argv[1];
  const std::string_view value = argv[2];
  if (value != "msi" && value != "nsis" && value != "deb")
    return fail("the package type must be msi, nsis or deb, not '" + std::string(value) + "'");

  std::string content;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read " + path);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read " + path);
  }

  std::vector<std::size_t> found;
  for (auto at = content.find(kTag); at != std::string::npos; at = content.find(kTag, at + 1)) found.push_back(at);
  if (found.empty()) return fail(path + " holds no package marker");
  if (found.size() > 1)
    return fail(path + " holds " + std::to_string(found.size()) + " package markers; it must hold one");

  const std::size_t field_at = found.front() + kTag.size();
  constexpr std::size_t width = mh::platform::kPackageMarkerValueSize;
  if (field_at + width > content.size() || !is_marker_value(std::string_view(content).substr(field_at, width)))
    return fail(path + " holds the marker tag without a value field after it");

  std::string field(value);
  field.resize(width, '\0');
  // Written in place: the file keeps its size, mode and everything else.
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) return fail("cannot write " + path);
  out.seekp(static_cast<std::streamoff>(field_at));
  out.write(field.data(), static_cast<std::streamsize>(field.size()));
  out.flush();
  if (!out) return fail("cannot write " + path);
  return 0;
}
