#pragma once
// One update run of the desktop copy from a gateway: check, download, verify, install or swap.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/app/app_context.h"

namespace mh::update {

// Runs on the async run time (blocking). Resolves with the result object or rejects with the
// user-facing error text. Progress goes out as "qm-desktop-update" through ctx.shell.
std::expected<nlohmann::json, std::string> perform_desktop_update(app::AppContext& ctx,
                                                                  const std::string& server_url);

}  // namespace mh::update
