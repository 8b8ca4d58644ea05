#pragma once
// How this copy was installed, and the record `get_auto_update_capability` answers with.
#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/app/app_context.h"

namespace mh::update {

enum class InstallKind { Nsis, Msi, Portable };

std::string_view install_kind_text(InstallKind kind);  // "windows-nsis", "windows-msi", "windows-portable"

InstallKind detect_install_kind(const app::AppContext& ctx);

// {"installKind": ..., "mode": "desktop", "supported": true}, worked out anew on every call.
nlohmann::json get_auto_update_capability(const app::AppContext& ctx);

}  // namespace mh::update
