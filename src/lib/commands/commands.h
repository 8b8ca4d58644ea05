#pragma once
// The program's own native commands: table, sender check, dispatch and argument decoding.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/commands/app_context.h"

namespace mh::commands {

using Reply = std::expected<nlohmann::json, std::string>;
// One-shot: called exactly once per call, possibly from a worker thread.
using Replier = std::function<void(Reply)>;

// `sender_origin` is the calling document's location.origin as the bridge stamped it.
// Synchronous rows reply before returning; asynchronous rows reply later from ctx.async.
// Besides the bodies' own texts a call is rejected with "Command X not found" (name outside the
// table, letter case counts), "Command X is not allowed from this page" (a document that is
// neither the launcher nor an official server), or "invalid args `a` for command `X`: <reason>"
// (no argument object, argument missing, or not a JSON string; the body does not run).
void dispatch(AppContext& ctx, std::string_view sender_origin, std::string_view name, const nlohmann::json& args,
              Replier reply);

}  // namespace mh::commands
