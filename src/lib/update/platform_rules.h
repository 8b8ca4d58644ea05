#pragma once
// The few update rules that differ between the systems the client runs on. Each is a constant of
// the build, and the code that uses it takes it as a parameter, so both forms are tested here.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace mh::update {

enum class FileNameCase { Sensitive, Insensitive };

// What a downloaded portable file must be to take the executable's place.
enum class ExecutableFormat {
  // "MZ" and at least 1,000,000 bytes, the size of the smallest Windows build.
  WindowsPe,
  // An ELF64 little-endian program or position-independent executable for this build's machine
  // with an executable load segment; a stripped Linux build is well under the Windows floor.
  Elf,
};

// The ELF machine of this build (x86-64 or AArch64); 0 matches no file.
#if defined(__x86_64__)
inline constexpr std::uint16_t kElfMachine = 62;
#elif defined(__aarch64__)
inline constexpr std::uint16_t kElfMachine = 183;
#else
inline constexpr std::uint16_t kElfMachine = 0;
#endif

#ifdef _WIN32
inline constexpr std::string_view kInstallKindSystem = "windows";
inline constexpr std::string_view kEntryKeyPrefix = "windows-x86_64";
inline constexpr std::array<std::uint8_t, 2> kExecutableMagicBytes = {0x4D, 0x5A};  // "MZ"
inline constexpr FileNameCase kFileNameCase = FileNameCase::Insensitive;
inline constexpr ExecutableFormat kExecutableFormat = ExecutableFormat::WindowsPe;
#else
inline constexpr std::string_view kInstallKindSystem = "linux";
inline constexpr std::string_view kEntryKeyPrefix = "linux-x86_64";
inline constexpr std::array<std::uint8_t, 4> kExecutableMagicBytes = {0x7F, 0x45, 0x4C, 0x46};  // ELF
inline constexpr FileNameCase kFileNameCase = FileNameCase::Sensitive;
inline constexpr ExecutableFormat kExecutableFormat = ExecutableFormat::Elf;
#endif

inline constexpr std::span<const std::uint8_t> kExecutableMagic{kExecutableMagicBytes};

}  // namespace mh::update
