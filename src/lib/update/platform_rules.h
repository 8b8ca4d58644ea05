#pragma once
// The few update rules that differ between the systems the client runs on. Each is a constant of
// the build, and the code that uses it takes it as a parameter, so both forms are tested here.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace mh::update {

enum class FileNameCase { Sensitive, Insensitive };

#ifdef _WIN32
inline constexpr std::string_view kInstallKindSystem = "windows";
inline constexpr std::string_view kEntryKeyPrefix = "windows-x86_64";
inline constexpr std::array<std::uint8_t, 2> kExecutableMagicBytes = {0x4D, 0x5A};  // "MZ"
inline constexpr FileNameCase kFileNameCase = FileNameCase::Insensitive;
#else
inline constexpr std::string_view kInstallKindSystem = "linux";
inline constexpr std::string_view kEntryKeyPrefix = "linux-x86_64";
inline constexpr std::array<std::uint8_t, 4> kExecutableMagicBytes = {0x7F, 0x45, 0x4C, 0x46};  // ELF
inline constexpr FileNameCase kFileNameCase = FileNameCase::Sensitive;
#endif

inline constexpr std::span<const std::uint8_t> kExecutableMagic{kExecutableMagicBytes};

}  // namespace mh::update
