// Link clicks as the native side receives them. The first byte picks what the rest is:
//   even: the link-click script's call text (UTF-8), read by read_link_click;
//   odd:  a run of messages on a channel with the link-click limits, two bytes each (admit or
//         answer, and a length), counted by InFlight.
// Whatever the input: a link click that is read asks for nothing but opening one address no
// longer than the bound, and is refused only where the bridge reader refuses the text or reads a
// call of another shape or length; a refusal is one of the readers' texts; and nothing a run of
// messages does puts more in flight than the limits allow.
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
  const auto click = read_link_click(message, "https://page.example");
  const auto call = parse_bridge_call(message, "https://page.example");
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
  // Refused only where the bridge reader refuses too, or for a call of another shape or length
  // (a text past three bytes for each unit a click's call may have is refused unread).
  if (message.size() <= 3 * kMaxLinkClickLength && call && call->kind == CallKind::Facility &&
      call->name == "opener.open_url" && call->args.is_object()) {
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
