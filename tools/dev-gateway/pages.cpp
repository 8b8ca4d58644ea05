/*
 * Builds the gateway's HTML pages as strings from values the caller hands in, and keeps no state
 * between calls. Each page function puts together a body, passing the values through html_escape
 * as it inserts them, and gives it to document, which adds the head, the style and the closing
 * tags. Escaping is split between the two: document escapes the title but inserts the body as it
 * stands, so a new value placed in a body must be escaped by the function that places it.
 */
#include "pages.h"

#include "encoding.h"
#include "tickets.h"

namespace mh::gateway {
namespace {

// The title is plain text and is escaped here, so callers pass it raw; escaping it beforehand
// would do it twice. The body must be finished HTML.
std::string document(std::string_view title, std::string_view body) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html_escape(title) +
         "</title><style>"
         "body{font-family:sans-serif;margin:2rem;max-width:44rem;background:#10141c;color:#e6e9ef}"
         "code,.code{font-family:monospace}.code{font-size:2.5rem;letter-spacing:.2rem}"
         "button{margin:.25rem;padding:.4rem .8rem}a{color:#7fb4ff}"
         "fieldset{margin:1rem 0;border-color:#3a4356}"
         "</style></head><body>\n" +
         std::string(body) + "\n</body></html>\n";
}

}  // namespace

// One form serves both answers. The browser sends every named field whichever button is pressed,
// so a denial also carries user and an approval also carries errorCode; only the pressed button's
// decision value tells them apart. The hidden challenge field ties the post to this page's ticket.
std::string login_page(const LoginView& view) {
  std::string options;
  // No option is marked as selected, so the browser preselects the first code and errorCode
  // arrives filled even when nobody touched the list.
  for (const auto& code : ERROR_CODES) {
    options += "<option value=\"" + html_escape(code) + "\">" + html_escape(code) + "</option>";
  }
  // Presence is tested, not content: an empty registration code still gives the code element, with
  // nothing in it, and only an absent one gives data-absent.
  const std::string reg_code = view.reg_code ? "<code id=\"regCode\">" + html_escape(*view.reg_code) + "</code>"
                                             : "<em id=\"regCode\" data-absent=\"1\">none</em>";
  // The ticket state is a snapshot. The page has no script, so a later change shows only after a
  // reload.
  const std::string body =
      "<h1>Moonharbor development sign-in</h1>"
      "<p>Match code</p><p class=\"code\" id=\"matchCode\">" +
      html_escape(view.match_code) +
      "</p>"
      "<p>Challenge: <code id=\"challenge\">" +
      html_escape(view.challenge) +
      "</code></p>"
      "<p>Registration code: " +
      reg_code +
      "</p>"
      "<p>Ticket: <span id=\"ticketState\">" +
      html_escape(view.state) +
      "</span></p>"
      "<form method=\"post\" action=\"/auth/login/decision\">"
      "<input type=\"hidden\" name=\"challenge\" value=\"" +
      html_escape(view.challenge) +
      "\">"
      "<fieldset><legend>Approve</legend>"
      "<label>User <input id=\"user\" name=\"user\" value=\"dev-user\"></label>"
      "<button id=\"approveBtn\" name=\"decision\" value=\"approve\">Approve</button></fieldset>"
      "<fieldset><legend>Deny</legend>"
      "<label>Code <select id=\"errorCode\" name=\"errorCode\">" +
      options +
      "</select></label> "
      "<label>or any other code <input id=\"errorCodeOther\" name=\"errorCodeOther\"></label>"
      "<button id=\"denyBtn\" name=\"decision\" value=\"deny\">Deny</button></fieldset>"
      "</form>";
  return document("Sign in " + view.match_code, body);
}

// The title is used twice: escaped here for the heading, and passed raw to document for the title
// element.
std::string decision_page(std::string_view title, std::string_view text) {
  return document(title, "<h1 id=\"decisionTitle\">" + html_escape(title) + "</h1><p id=\"decisionText\">" +
                             html_escape(text) + "</p>");
}

std::string app_page(const AppView& view) {
  // The data-signed-in attribute gives a test the answer without reading the wording beside it.
  const std::string who =
      view.user.empty() ? "<p id=\"signedInAs\" data-signed-in=\"0\">not signed in</p>"
                        : "<p id=\"signedInAs\" data-signed-in=\"1\">signed in as " + html_escape(view.user) + "</p>";
  // The script stands after the elements it looks up, since it runs as soon as it is parsed.
  // Starting callBridge from Promise.resolve().then turns an exception thrown by the call itself
  // into a rejection, so it is shown like a failed promise. An undefined result is shown as null
  // because JSON.stringify(undefined) gives no text. The address inside data-go is percent-encoded
  // to stay one query value.
  const std::string body =
      "<h1>Moonharbor remote application (development)</h1>" + who + "<p>app_client: <code id=\"appClient\">" +
      html_escape(view.app_client) + "</code>, app_ver: <code id=\"appVer\">" + html_escape(view.app_ver) +
      "</code></p>"
      "<p>"
      "<button id=\"signOutBtn\" data-go=\"/__kiln_launcher?logged_out=1\">Sign out</button>"
      "<button id=\"reconnectBtn\" data-go=\"/__kiln_launcher\">Reconnect</button>"
      "<button id=\"autoUpdateBtn\" data-go=\"/__app_auto_update\">Update</button>"
      "<button id=\"forceUpdateBtn\" data-go=\"/__app_auto_update?force=1\">Forced update</button>"
      "<button id=\"openExternalBtn\" data-go=\"/__app_open_external?url=https%3A%2F%2Fexample.org%2F\">"
      "Open example.org outside</button>"
      "</p>"
      "<p><a id=\"downloadsLink\" href=\"/downloads\">Downloads</a></p>"
      "<p><button id=\"capabilityBtn\">get_auto_update_capability</button>"
      "<button id=\"openUrlBtn\">openUrl(https://example.org/)</button></p>"
      "<pre id=\"bridgeResult\" data-state=\"\"></pre>"
      "<script>\n"
      "document.querySelectorAll('[data-go]').forEach(function (b) {\n"
      "  b.addEventListener('click', function () { window.location.href = b.getAttribute('data-go'); });\n"
      "});\n"
      "function showBridge(state, text) {\n"
      "  var out = document.getElementById('bridgeResult');\n"
      "  out.setAttribute('data-state', state);\n"
      "  out.textContent = text;\n"
      "}\n"
      "function callBridge(call) {\n"
      "  if (!window.moonharbor) { showBridge('absent', 'window.moonharbor is absent'); return; }\n"
      "  Promise.resolve().then(call).then(\n"
      "    function (r) { showBridge('resolved', JSON.stringify(r === undefined ? null : r)); },\n"
      "    function (e) { showBridge('rejected', String(e)); });\n"
      "}\n"
      "document.getElementById('capabilityBtn').addEventListener('click', function () {\n"
      "  callBridge(function () { return window.moonharbor.invoke('get_auto_update_capability', {}); });\n"
      "});\n"
      "document.getElementById('openUrlBtn').addEventListener('click', function () {\n"
      "  callBridge(function () { return window.moonharbor.openUrl('https://example.org/'); });\n"
      "});\n"
      "</script>";
  return document("Moonharbor", body);
}

// A missing version is shown as "none", and an empty file list leaves an empty #files list in the
// page.
std::string downloads_page(const std::optional<std::string>& version, const nlohmann::json& assets,
                           const std::vector<std::string>& files) {
  std::string list;
  for (const auto& name : files) {
    // The order matters for href: a browser undoes the HTML escaping first and then reads the URL,
    // so percent-encoding has to be the inner step. The visible label needs HTML escaping only.
    list +=
        "<li><a href=\"/downloads/files/" + html_escape(percent_encode(name)) + "\">" + html_escape(name) + "</a></li>";
  }
  // Any JSON value can be dumped here, null included, but dump throws if a string in it is not
  // valid UTF-8.
  const std::string body =
      "<h1>Moonharbor downloads (development)</h1>"
      "<p>Newest release: <code id=\"releaseVersion\">" +
      html_escape(version.value_or("none")) +
      "</code></p>"
      "<p>Assets:</p><pre id=\"assets\">" +
      html_escape(assets.dump(2)) +
      "</pre>"
      "<p>Update files:</p><ul id=\"files\">" +
      list + "</ul>";
  return document("Moonharbor downloads", body);
}

}  // namespace mh::gateway
