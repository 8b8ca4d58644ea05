#pragma once
// The command table's rows: exact, case-sensitive names, where each runs and which text
// arguments it takes. The bodies are bound in commands.cpp, or by tests.
#include <array>
#include <span>
#include <string_view>

namespace mh::commands {

enum class RunsOn {
  CallerThread,  // inside the dispatch, reply before it returns
  AsyncRuntime,  // a task on ctx.async that replies when the body finishes
};

struct CommandRow {
  std::string_view name;
  RunsOn runs_on;
  std::span<const std::string_view> arguments;  // each a JSON string, taken by exact name
};

inline constexpr std::array<std::string_view, 1> kUrlArgument{"url"};
inline constexpr std::array<std::string_view, 1> kServerUrlArgument{"serverUrl"};

inline constexpr CommandRow kOpenSystemBrowser{"open_system_browser", RunsOn::AsyncRuntime, kUrlArgument};
inline constexpr CommandRow kGetAutoUpdateCapability{"get_auto_update_capability", RunsOn::CallerThread, {}};
inline constexpr CommandRow kPerformDesktopUpdate{"perform_desktop_update", RunsOn::AsyncRuntime, kServerUrlArgument};

inline constexpr std::array<CommandRow, 3> kCommandRows{kOpenSystemBrowser, kGetAutoUpdateCapability,
                                                        kPerformDesktopUpdate};

}  // namespace mh::commands
