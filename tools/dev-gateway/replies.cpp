/*
 * Fills httplib responses with a status, headers and a body, and reads from a request its session
 * cookie and its client socket. Nothing is kept between calls.
 */
#include "replies.h"

#include "connection.h"

namespace mh::gateway {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// The cast drops any fraction of a clock tick, so 0.5 becomes half a second.
Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void send_json(Response& res, const json& body, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

void send_html(Response& res, const std::string& page, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(page, "text/html; charset=utf-8");
}

void send_not_json(Response& res, int status) {
  res.status = status;
  res.set_content("<html><body>this is not JSON</body></html>", "text/html; charset=utf-8");
}

// The key includes "=", so a longer cookie name does not match. From "a=1; mh_dev_session=x" the
// second item loses its leading space and gives "x"; the first match wins.
std::string session_token(const Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string(SESSION_COOKIE) + "=";
  std::size_t at = 0;
  while (at < cookies.size()) {
    std::size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string item = cookies.substr(at, end - at);
    // For an item of spaces only, the search gives npos and erase empties it.
    item.erase(0, item.find_first_not_of(' '));
    if (item.starts_with(key)) return item.substr(key.size());
    at = end + 1;
  }
  return {};
}

int connection_of(const Request& req) { return find_connection(req.remote_addr, req.remote_port, req.local_port); }

}  // namespace mh::gateway
