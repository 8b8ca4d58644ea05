#pragma once
// The portable copy replaces its own executable with the verified download, starts the new file
// and ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "lib/app/app_context.h"
#include "lib/update/platform_rules.h"

namespace mh::update {

inline constexpr std::size_t kMinimumPortableSize = 1'000'000;
inline constexpr std::chrono::milliseconds kPortableExitDelay{80};

using RunLater = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// Where the swap writes the new executable before it takes the executable's place: the last
// extension replaced by "exe.new", beside the side file. Start-up deletes one left by a swap that
// was cut short.
std::filesystem::path new_file_path(const std::filesystem::path& exe);

// Whether the file is an executable of the given format (see ExecutableFormat): the Windows form
// needs kMinimumPortableSize bytes and "MZ"; the ELF form reads the header and program headers.
bool is_valid_portable_file(std::span<const std::uint8_t> file, ExecutableFormat format);

struct SwapServices {
  RunLater run_later;
  // Ends the process at once when the shell cannot be asked to exit.
  std::function<void(int)> end_process;
  ExecutableFormat executable_format = kExecutableFormat;
};

// After the signature check: validity, executable path, the new file written beside the old one,
// the old one moved to the side file and the new one into its place (rolled back on failure),
// "restarting", the new executable started, and the exit 80 ms later. The error is the whole
// rejection text.
std::expected<void, std::string> swap_portable_executable(app::AppContext& ctx, std::span<const std::uint8_t> file,
                                                          const SwapServices& services);

}  // namespace mh::update
