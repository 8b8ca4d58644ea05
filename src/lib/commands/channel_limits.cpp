#include "lib/commands/channel_limits.h"

namespace mh::commands {
namespace {

// A UTF-16 unit is at most three bytes of UTF-8, so no call text of the allowed length is longer.
constexpr std::size_t kMaxLinkClickBytes = 3 * kMaxLinkClickLength;

constexpr std::string_view kNotALinkClick = "malformed link click";

// The address's length as the page counted it: one unit a code point, two past U+FFFF (a lead
// byte of four). The text came from a JSON string, so it is UTF-8.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) != 0x80) units += 1;
    if (byte >= 0xF0) units += 1;
  }
  return units;
}

}  // namespace

std::expected<void, std::string_view> InFlight::admit(std::size_t length) {
  if (length > limits_.max_length) return std::unexpected(kMessageTooLarge);
  if (messages_ >= limits_.max_in_flight || length > limits_.max_length_in_flight - length_)
    return std::unexpected(kTooManyInFlight);
  messages_ += 1;
  length_ += length;
  return {};
}

void InFlight::release(std::size_t length) {
  if (messages_ == 0 || length > length_) return;  // not one it admitted: nothing to give back
  messages_ -= 1;
  length_ -= length;
}

std::expected<BridgeCall, std::string> read_link_click(std::string_view call_text, std::string sender_origin) {
  if (call_text.size() > kMaxLinkClickBytes) return std::unexpected(std::string(kMessageTooLarge));
  auto call = parse_bridge_call(call_text, std::move(sender_origin));
  if (!call) return call;
  if (call->kind != CallKind::Facility || call->name != "opener.open_url" || !call->args.is_object())
    return std::unexpected(std::string(kNotALinkClick));
  const auto url = call->args.find("url");
  if (url == call->args.end() || !url->is_string()) return std::unexpected(std::string(kNotALinkClick));
  if (utf16_length(url->get_ref<const std::string&>()) > kMaxLinkAddressLength)
    return std::unexpected(std::string(kMessageTooLarge));
  return call;
}

}  // namespace mh::commands
