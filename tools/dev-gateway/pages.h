// The gateway's HTML pages. Element ids are stable: browser-driven tests find the match code, the
// buttons and the results by them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mh::gateway {

struct LoginView {
  std::string challenge;
  std::optional<std::string> reg_code;  // absent when the address had none
  std::string match_code;
  std::string state;  // the ticket's state when the page was built
};

// #matchCode, #challenge, #regCode, #ticketState; a form with #user, #approveBtn, #errorCode (the
// codes of the launcher), #errorCodeOther (any other code) and #denyBtn, posting to
// /auth/login/decision.
std::string login_page(const LoginView& view);

// #decisionTitle, #decisionText
std::string decision_page(std::string_view title, std::string_view text);

struct AppView {
  std::string user;  // empty: not signed in
  std::string app_client;
  std::string app_ver;
};

// #signedInAs, #appClient, #appVer; buttons #signOutBtn, #reconnectBtn, #autoUpdateBtn,
// #forceUpdateBtn, #openExternalBtn navigate to the reserved paths; #downloadsLink; #capabilityBtn
// and #openUrlBtn call the shell's bridge and write into #bridgeResult (data-state "resolved",
// "rejected" or "absent").
std::string app_page(const AppView& view);

// #releaseVersion, #assets, and links to the served update files (#files).
std::string downloads_page(const std::optional<std::string>& version, const nlohmann::json& assets,
                           const std::vector<std::string>& files);

}  // namespace mh::gateway
