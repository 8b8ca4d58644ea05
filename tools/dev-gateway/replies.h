// Reply helpers shared by the gateway's route files.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tickets.h"

namespace mh::gateway {

inline constexpr std::string_view SESSION_COOKIE = "mh_dev_session";

Clock::duration seconds(double s);
void send_json(httplib::Response& res, const nlohmann::json& body, int status = 200);
void send_html(httplib::Response& res, const std::string& page, int status = 200);
void send_not_json(httplib::Response& res, int status = 200);
std::string session_token(const httplib::Request& req);  // empty without the session cookie
int connection_of(const httplib::Request& req);          // the client's socket, or -1

}  // namespace mh::gateway
