// Bridge calls as a page's scripts send them, read by parse_bridge_call. The first byte picks the
// form: even, the isolated world's envelope (the rest is the message); odd, a call text with the
// sender a backend names (origin, separator, call text). Whatever the text: a refusal is one of
// the reader's own texts; a read call says what its text says (kind, name, arguments) and its
// origin is the envelope's or the named sender's, never one the call writes; and the two forms
// agree, a call text in an envelope reading as the call text does.
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "lib/commands/bridge_calls.h"
#include "lib/commands/channel_limits.h"
#include "lib/text/utf8.h"

namespace {

using mh::commands::BridgeCall;
using mh::commands::CallKind;

using Read = std::expected<BridgeCall, std::string>;

bool known_refusal(const std::string& text) {
  return text == "malformed bridge message" || text == "bridge message nested too deeply" ||
         text == "bridge message too large";
}

void check_read(const Read& read, std::string_view call_text, std::string_view origin) {
  if (!read) {
    FUZZ_CHECK(known_refusal(read.error()));
    return;
  }
  FUZZ_CHECK(read->origin == origin);
  // A call that was read is no deeper than the limit, so the plain reader takes it too.
  const auto call = nlohmann::json::parse(call_text, nullptr, false);
  FUZZ_CHECK(call.is_object());
  FUZZ_CHECK(call.at("kind") == (read->kind == CallKind::Command ? "invoke" : "facility"));
  FUZZ_CHECK(call.at("name") == read->name);
  FUZZ_CHECK(read->args == (call.contains("args") ? call.at("args") : nlohmann::json::object()));
}

bool same_call(const Read& a, const Read& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->kind == b->kind && a->origin == b->origin && a->name == b->name && a->args == b->args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = mh::fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    const Read read = mh::commands::parse_bridge_call(rest);
    if (!read) {
      FUZZ_CHECK(known_refusal(read.error()));
      return 0;
    }
    // Read only from an envelope whose origin and call are texts.
    const auto envelope = nlohmann::json::parse(rest, nullptr, false);
    FUZZ_CHECK(envelope.is_object() && envelope.at("origin").is_string() && envelope.at("call").is_string());
    const auto& origin = envelope.at("origin").get_ref<const std::string&>();
    const auto& call_text = envelope.at("call").get_ref<const std::string&>();
    check_read(read, call_text, origin);
    FUZZ_CHECK(same_call(read, mh::commands::parse_bridge_call(call_text, origin)));
    return 0;
  }

  const auto parts = mh::fuzz::split_parts(rest, 2);
  const std::string origin(parts[0]);
  const std::string_view call_text = parts.size() > 1 ? parts[1] : std::string_view{};
  const Read direct = mh::commands::parse_bridge_call(call_text, origin);
  check_read(direct, call_text, origin);
  // The same call in the isolated world's envelope, when it is text that JSON can carry.
  if (!mh::text::is_utf8(origin) || !mh::text::is_utf8(call_text)) return 0;
  const std::string envelope = nlohmann::json{{"origin", origin}, {"call", std::string(call_text)}}.dump();
  if (envelope.size() <= mh::commands::kBridgeMessageLimits.max_length)
    FUZZ_CHECK(same_call(mh::commands::parse_bridge_call(envelope), direct));
  return 0;
}
