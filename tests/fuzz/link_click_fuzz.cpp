// Link clicks as the native side receives them. The first byte picks what the rest is:
//   even: a message of WebView2's channel (UTF-8 here), split by split_call_number; a message
//         without a number is the link-click script's and is read by read_link_click;
//   odd:  a run of messages on a channel with the link-click limits, two bytes each (admit or
//         answer, and a length), counted by InFlight.
// Whatever the input: a number is only ever the digits before the first colon; a link click that
// is read asks for nothing but opening one address no longer than the bound, and exactly when the
// bridge reader reads it as such a call; a refusal is one of the readers' texts; and nothing a run
// of messages does puts more in flight than the limits allow.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lib/commands/bridge_calls.h"
#include "lib/commands/channel_limits.h"

namespace {

using namespace mh::commands;

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char byte : utf8) units += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
  return units;
}

void read_message(std::string_view message) {
  const auto numbered = split_call_number(message);
  if (numbered.id) {
    const auto colon = message.find(':');
    FUZZ_CHECK(colon >= 1 && colon <= 15 && numbered.call == message.substr(colon + 1));
    for (char c : message.substr(0, colon)) FUZZ_CHECK(c >= '0' && c <= '9');
    FUZZ_CHECK(*numbered.id == std::stoll(std::string(message.substr(0, colon))));
    return;  // a page API call: the bridge reader's (see bridge_call_fuzz)
  }
  FUZZ_CHECK(numbered.call == message);

  const auto click = read_link_click(numbered.call, "https://page.example");
  const auto call = parse_bridge_call(numbered.call, "https://page.example");
  if (click) {
    FUZZ_CHECK(call && click->kind == CallKind::Facility && click->name == "opener.open_url");
    FUZZ_CHECK(click->origin == "https://page.example" && click->args == call->args);
    const auto& url = click->args.at("url");
    FUZZ_CHECK(url.is_string() && utf16_units(url.get_ref<const std::string&>()) <= kMaxLinkAddressLength);
    return;
  }
  const std::string& error = click.error();
  FUZZ_CHECK(error == "malformed link click" || error == "malformed bridge message" ||
             error == "bridge message nested too deeply" || error == "bridge message too large");
  // Refused only where the bridge reader refuses too, or for a call of another shape or length.
  if (call && call->kind == CallKind::Facility && call->name == "opener.open_url" && call->args.is_object()) {
    const auto url = call->args.find("url");
    if (url != call->args.end() && url->is_string())
      FUZZ_CHECK(utf16_units(url->get_ref<const std::string&>()) > kMaxLinkAddressLength);
  }
}

void run_channel(std::string_view ops) {
  InFlight in_flight(kLinkClickLimits);
  std::vector<std::size_t> waiting;  // lengths admitted and not yet answered
  for (std::size_t at = 0; at + 1 < ops.size(); at += 2) {
    const auto op = static_cast<unsigned char>(ops[at]);
    // Lengths around the per-message bound and small ones alike.
    const std::size_t length = static_cast<unsigned char>(ops[at + 1]) * (op & 0x80 ? 1024u : 7u);
    if (op & 1) {
      if (waiting.empty()) continue;
      const std::size_t which = op % waiting.size();
      in_flight.release(waiting[which]);
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(which));
    } else if (in_flight.admit(length)) {
      waiting.push_back(length);
    } else {
      FUZZ_CHECK(length > kLinkClickLimits.max_length || waiting.size() == kLinkClickLimits.max_in_flight ||
                 in_flight.length() + length > kLinkClickLimits.max_length_in_flight);
    }
    std::size_t total = 0;
    for (std::size_t l : waiting) total += l;
    FUZZ_CHECK(in_flight.messages() == waiting.size() && in_flight.length() == total);
    FUZZ_CHECK(waiting.size() <= kLinkClickLimits.max_in_flight && total <= kLinkClickLimits.max_length_in_flight);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = mh::fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0)
    read_message(rest);
  else
    run_channel(rest);
  return 0;
}
