#include "lib/commands/bridge_calls.h"

#include <algorithm>

#include "lib/commands/channel_limits.h"
#include "lib/commands/dispatch.h"
#include "lib/commands/facilities.h"
#include "lib/nav/url_text.h"
#include "lib/runtime/async_runtime.h"
#include "lib/seams/url_opener.h"

namespace mh::commands {

namespace {

// Copying a parsed value recurses once per level: a page that nests its arguments some ten
// thousand levels deep would otherwise overflow the main thread's stack. Real calls nest two.
constexpr int kMaxMessageDepth = 512;
// Anything larger did not come from the bridge scripts (see kBridgeMessageLimits).
constexpr std::size_t kMaxMessageBytes = kBridgeMessageLimits.max_length;

const char* const kMalformed = "malformed bridge message";

}  // namespace

namespace {

std::expected<BridgeCall, std::string> read_call(std::string_view call_text, std::string origin) {
  int deepest = 0;
  const auto message = nlohmann::json::parse(
      call_text,
      [&deepest](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        deepest = std::max(deepest, depth);
        // Past the limit nothing more is kept, so the rest costs no memory and no copying.
        return depth <= kMaxMessageDepth;
      },
      false);
  if (deepest > kMaxMessageDepth) return std::unexpected("bridge message nested too deeply");
  if (!message.is_object()) return std::unexpected(kMalformed);
  const auto kind = message.find("kind");
  const auto name = message.find("name");
  if (kind == message.end() || !kind->is_string() || name == message.end() || !name->is_string())
    return std::unexpected(kMalformed);

  BridgeCall call;
  if (*kind == "invoke")
    call.kind = CallKind::Command;
  else if (*kind == "facility")
    call.kind = CallKind::Facility;
  else
    return std::unexpected(kMalformed);
  call.name = name->get<std::string>();
  call.origin = std::move(origin);
  const auto args = message.find("args");
  call.args = args == message.end() ? nlohmann::json::object() : *args;
  return call;
}

}  // namespace

std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return std::unexpected(std::string(kMessageTooLarge));
  // The envelope is flat: the origin the isolated world stamped, and the page's call as text.
  const auto envelope = nlohmann::json::parse(text, nullptr, false);
  if (!envelope.is_object()) return std::unexpected(kMalformed);
  const auto origin = envelope.find("origin");
  const auto call_text = envelope.find("call");
  if (origin == envelope.end() || !origin->is_string() || call_text == envelope.end() || !call_text->is_string())
    return std::unexpected(kMalformed);
  return read_call(call_text->get_ref<const std::string&>(), origin->get<std::string>());
}

std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view call_text, std::string sender_origin) {
  if (call_text.size() > kMaxMessageBytes) return std::unexpected(std::string(kMessageTooLarge));
  return read_call(call_text, std::move(sender_origin));
}

namespace {

void handle_facility(AppContext& ctx, const BridgeCall& call, commands::Replier reply) {
  if (auto admitted = commands::admit_facility(call.origin, call.name); !admitted) {
    reply(std::unexpected(admitted.error()));
    return;
  }
  if (call.name == "event.listen" || call.name == "event.unlisten") {
    // Listening itself is page-side bookkeeping; the native side only admits it.
    reply(nlohmann::json(nullptr));
    return;
  }
  if (call.name == "opener.open_url") {
    const auto url = call.args.is_object() ? call.args.find("url") : call.args.end();
    if (!call.args.is_object() || url == call.args.end() || !url->is_string()) {
      reply(std::unexpected("invalid args `url` for command `open_url`: a string is required"));
      return;
    }
    std::string address = url->get<std::string>();
    if (auto in_scope = commands::check_opener_scope(address); !in_scope) {
      reply(std::unexpected(in_scope.error()));
      return;
    }
    // The default handler may take a moment to start; never on the main loop.
    ctx.async.spawn([&ctx, address = std::move(address), reply = std::move(reply)] {
      auto opened = ctx.opener.open(address);
      if (opened)
        reply(nlohmann::json(nullptr));
      else
        reply(std::unexpected(opened.error()));
    });
    return;
  }
  reply(std::unexpected(command_not_found(call.name)));
}

}  // namespace

std::string rejection_text(std::string_view error) {
  std::string text = nav::repair_utf8(error);
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
    text.replace(at, 1, "\xEF\xBF\xBD");
  return text;
}

void handle_bridge_call(AppContext& ctx, const BridgeCall& call, commands::Replier to_page) {
  auto reply = [to_page = std::move(to_page)](commands::Reply result) {
    if (!result) result = std::unexpected(rejection_text(result.error()));
    to_page(std::move(result));
  };
  if (call.kind == CallKind::Facility)
    handle_facility(ctx, call, std::move(reply));
  else
    commands::dispatch(ctx, call.origin, call.name, call.args, std::move(reply));
}

bool hands_off(const BridgeCall& call) {
  return call.kind == CallKind::Command ? call.name == "open_system_browser" : call.name == "opener.open_url";
}

}  // namespace mh::commands
