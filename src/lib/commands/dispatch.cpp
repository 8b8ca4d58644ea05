/*
 * Turns a command name and JSON arguments into one reply, whatever the table. dispatch_call
 * settles the refusals first, then runs the row either on the spot or in a task; both ways go
 * through run_row, which decodes and calls the body, and through deliver, which hands the result
 * over. Failures travel as error texts in the Reply rather than as exceptions.
 */
#include "lib/commands/dispatch.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "lib/commands/sender.h"
#include "lib/runtime/async_runtime.h"

namespace mh::commands {
namespace {

// One attempt per call: if the bridge's replier throws, calling it again could answer twice.
void deliver(const Replier& reply, Reply value) {
  try {
    reply(std::move(value));
  } catch (...) {
  }
}

// Decoding sits inside the try as well, so an exception from it becomes an error reply just like
// one from the body.
Reply run_row(const Command& command, const nlohmann::json& args) {
  try {
    auto arguments = decode_arguments(command.row, args);
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    return command.body(*arguments);
  } catch (const std::exception& e) {
    return std::unexpected("Command " + std::string(command.row.name) + " failed: " + e.what());
  } catch (...) {
    return std::unexpected("Command " + std::string(command.row.name) + " failed");
  }
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string command_not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " is not allowed from this page";
}

std::string invalid_argument(std::string_view command, std::string_view argument, std::string_view reason) {
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::expected<std::vector<std::string>, std::string> decode_arguments(const CommandRow& row,
                                                                      const nlohmann::json& args) {
  std::vector<std::string> decoded;
  decoded.reserve(row.arguments.size());
  for (std::string_view name : row.arguments) {
    // Checked inside the loop, so a row without arguments accepts anything, even a JSON null,
    // while a row with one rejects it here.
    if (!args.is_object()) return std::unexpected(invalid_argument(row.name, name, "no argument object was given"));
    const auto it = args.find(name);
    if (it == args.end()) return std::unexpected(invalid_argument(row.name, name, "the argument is missing"));
    if (!it->is_string())
      return std::unexpected(
          invalid_argument(row.name, name, std::string("expected a string, got ") + it->type_name()));
    decoded.push_back(it->get<std::string>());
  }
  return decoded;
}

void dispatch_call(std::span<const Command> table, runtime::AsyncRuntime& async,
                   std::span<const std::string> official_origins, std::string_view sender_origin, std::string_view name,
                   const nlohmann::json& args, Replier reply) {
  // The name is looked up before the sender is checked, so a foreign page asking for an unknown
  // name gets "not found", not "not allowed".
  const auto it = std::ranges::find(table, name, [](const Command& c) { return c.row.name; });
  if (it == table.end()) return deliver(reply, std::unexpected(command_not_found(name)));
  if (!is_trusted_command_sender(sender_origin, official_origins))
    return deliver(reply, std::unexpected(command_not_allowed(name)));

  if (it->row.runs_on == RunsOn::CallerThread) return deliver(reply, run_row(*it, args));

  // Shared so that the call is still answered if the task cannot even be queued.
  auto shared_reply = std::make_shared<Replier>(std::move(reply));
  try {
    // The task may run after the caller's table and JSON are gone, so it takes copies of the
    // command and the arguments; capturing the iterator or the reference would leave them
    // dangling.
    async.spawn([command = *it, args, shared_reply] { deliver(*shared_reply, run_row(command, args)); });
  } catch (const std::exception& e) {
    deliver(*shared_reply, std::unexpected("Command " + std::string(name) + " could not be started: " + e.what()));
  }
}

}  // namespace mh::commands
