#pragma once
// Dispatch over any command table: lookup, sender check, argument decoding, where the body runs,
// and exactly one reply per call. `dispatch` in commands.h runs it over the program's own table.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands/commands.h"
#include "lib/commands/rows.h"

namespace mh::runtime {
class AsyncRuntime;
}

namespace mh::commands {

// Receives the decoded text arguments in the order of the row's `arguments`.
using Body = std::function<Reply(const std::vector<std::string>& arguments)>;

struct Command {
  CommandRow row;
  Body body;
};

// Rejection texts of the bridge itself (the page shows them as they come).
std::string command_not_found(std::string_view name);    // "Command X not found"
std::string command_not_allowed(std::string_view name);  // "Command X is not allowed from this page"
// "invalid args `url` for command `open_system_browser`: <reason>"
std::string invalid_argument(std::string_view command, std::string_view argument, std::string_view reason);

// Each of the row's arguments from the argument object, by exact name, as a JSON string.
std::expected<std::vector<std::string>, std::string> decode_arguments(const CommandRow& row,
                                                                      const nlohmann::json& args);

// Unknown names and refused senders are answered at once on the calling thread; so are argument
// errors and results of caller-thread rows. Asynchronous rows decode, run and reply in a task.
// A body that throws replies with an error; a replier that throws is not called again.
void dispatch_call(std::span<const Command> table, runtime::AsyncRuntime& async,
                   std::span<const std::string> official_origins, std::string_view sender_origin, std::string_view name,
                   const nlohmann::json& args, Replier reply);

}  // namespace mh::commands
