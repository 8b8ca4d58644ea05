#pragma once
// Where Linux keeps the client's log, as a plain rule the tests try with any environment.
#include <filesystem>
#include <string_view>

namespace mh::platform {

// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state when that is one, with the
// bundle identifier below it; empty when neither is (a relative one is to be ignored, says XDG).
std::filesystem::path xdg_log_folder(const char* state_home, const char* home, std::string_view bundle_id);

}  // namespace mh::platform
