#pragma once
// The portable copy replaces its own executable with the verified download, starts the new file
// and ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "lib/app/app_context.h"
#include "lib/update/platform_rules.h"

namespace mh::update {

inline constexpr std::size_t kMinimumPortableSize = 1'000'000;
inline constexpr std::chrono::milliseconds kPortableExitDelay{80};

using RunLater = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// At least kMinimumPortableSize bytes, beginning with the system's executable signature.
bool is_valid_portable_file(std::span<const std::uint8_t> file, std::span<const std::uint8_t> magic);

struct SwapServices {
  RunLater run_later;
  // Ends the process at once when the shell cannot be asked to exit.
  std::function<void(int)> end_process;
  std::span<const std::uint8_t> executable_magic = kExecutableMagic;
};

// After the signature check: validity, executable path, side file, rename, write (with roll
// back), "restarting", the new executable started, and the exit 80 ms later. The error is the
// whole rejection text.
std::expected<void, std::string> swap_portable_executable(app::AppContext& ctx, std::span<const std::uint8_t> file,
                                                          const SwapServices& services);

}  // namespace mh::update
