#pragma once
// One update run of the desktop copy from a gateway: check, download, verify, install or swap.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "lib/app/app_context.h"
#include "lib/update/platform_rules.h"

namespace mh::update {

class InstallerHandoff;

inline constexpr std::chrono::milliseconds kInstallerRestartDelay{300};

// What a run needs beyond the application handle. Production uses the defaults; tests replace the
// hand-off, the timers and the process end, and run the other system's rules.
struct UpdateRunOptions {
  // Null: the system's hand-off over ctx.files, ctx.processes and ctx.shell.
  InstallerHandoff* handoff = nullptr;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later;  // empty: detached thread
  std::function<void(int)> end_process;                                             // empty: end at once
  std::string_view entry_key_prefix = kEntryKeyPrefix;
  std::string_view install_kind_system = kInstallKindSystem;
  ExecutableFormat executable_format = kExecutableFormat;
};

// Runs on the async run time (blocking). Resolves with the result object or rejects with the
// user-facing error text. Progress goes out as "qm-desktop-update" through ctx.shell.
std::expected<nlohmann::json, std::string> perform_desktop_update(app::AppContext& ctx, const std::string& server_url);

std::expected<nlohmann::json, std::string> perform_desktop_update(app::AppContext& ctx, const std::string& server_url,
                                                                  const UpdateRunOptions& options);

}  // namespace mh::update
