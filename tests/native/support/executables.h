#pragma once
// Files the portable rule takes for an executable of a system, without being one: the header the
// rule reads, then filler. A real program is copied where a test must start the result.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "lib/update/platform_rules.h"

namespace mh::test {

// An ELF64 header of this build's machine with one executable load segment, then `fill`.
inline Bytes elf_executable(std::size_t size, std::uint8_t fill = 0x5A) {
  Bytes file(std::max<std::size_t>(size, 120), fill);
  std::fill(file.begin(), file.begin() + 120, 0);
  auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), file.begin());
  put(16, 3, 2);  // position-independent executable
  put(18, update::kElfMachine, 2);
  put(20, 1, 4);   // version
  put(32, 64, 8);  // program headers right after this header
  put(52, 64, 2);
  put(54, 56, 2);
  put(56, 1, 2);
  put(64, 1, 4);  // PT_LOAD
  put(68, 5, 4);  // readable and executable
  file.resize(size);
  return file;
}

// "MZ" and then `fill`: what the Windows rule reads.
inline Bytes windows_executable(std::size_t size, std::uint8_t fill = 0x5A) {
  Bytes file(size, fill);
  if (size >= 2) {
    file[0] = 'M';
    file[1] = 'Z';
  }
  return file;
}

// A file the rule of this build accepts.
inline Bytes native_executable(std::size_t size, std::uint8_t fill = 0x5A) {
  return update::kExecutableFormat == update::ExecutableFormat::Elf ? elf_executable(size, fill)
                                                                    : windows_executable(size, fill);
}

}  // namespace mh::test
