#include "lib/commands/facilities.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/commands/bridge_calls.h"

namespace mh::commands {
namespace {

// Wrong here means a gateway or foreign page could listen to native events or open URLs through
// the shell, or the launcher could not.
TEST(AdmitFacility, LauncherOriginAndGrantedCommandsOnly) {
  struct Row {
    std::string origin, command;
    bool admitted;
  } rows[] = {
      {"mh-launcher://localhost", "event.listen", true},
      {"mh-launcher://localhost", "event.unlisten", true},
      {"mh-launcher://localhost", "opener.open_url", true},
      {"https://gw.example", "event.listen", false},
      {"https://gw.example", "opener.open_url", false},
      {"http://localhost:3000", "event.unlisten", false},
      {"null", "event.listen", false},
      {"", "opener.open_url", false},
      {"mh-launcher://localhost", "event.emit_all", false},
      {"mh-launcher://localhost", "updater.check", false},
      {"mh-launcher://localhost", "Event.listen", false},
      {"mh-launcher://localhost", "open_system_browser", false},
      {"mh-launcher://localhost", "", false},
      {"mh-launcher://localhost:8080", "event.listen", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.origin + " " + row.command);
    const auto got = admit_facility(row.origin, row.command);
    EXPECT_EQ(got.has_value(), row.admitted);
    if (!row.admitted && !got) {
      EXPECT_EQ(got.error(), "Command " + row.command + " not allowed by ACL");
    }
  }
}

// Wrong here means the page's URL opener could start file:, script or custom-scheme handlers, or
// hand the system a text that it cuts at a NUL or splits at a line break or blank.
TEST(CheckOpenerScope, MailTelAndWebAddressesOnly) {
  const std::string no_controls = "URLs with control characters or blanks are not permitted";
  struct Row {
    std::string url;
    bool allowed;
    std::string refusal = {};  // when refused; empty: the scope's own text
  } rows[] = {
      {"https://gw.example/auth/login?x=1", true},
      {"http://localhost:3000/downloads", true},
      {"mailto:someone@example.com", true},
      {"tel:+84123456789", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"moonharbor://open", false},
      {"ftp://example.com/", false},
      {"HTTPS://example.com/", false},
      {"Mailto:someone@example.com", false},
      {" https://example.com/", false},
      {"https:/example.com", false},
      {"", false},
      // In scope, but not one token: the system opener would read another address or argument.
      {std::string("https://ok.example/\0https://evil.example/", 41), false, no_controls},
      {"mailto:a@example.com\r\nBcc: b@example.com", false, no_controls},
      {"tel:+84 123", false, no_controls},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const auto got = check_opener_scope(row.url);
    EXPECT_EQ(got.has_value(), row.allowed);
    if (!row.allowed && !got) {
      EXPECT_EQ(got.error(), row.refusal.empty() ? "Not allowed to open URL " + row.url : row.refusal);
    }
  }
}

// Wrong here means a page reaches the browser or the mail handler through a bridge call without
// the user's activation, or calls that hand nothing off would wait for a click.
TEST(HandsOff, TheBrowserCommandAndTheOpenerOnly) {
  struct Row {
    CallKind kind;
    std::string name;
    bool hands_off;
  } rows[] = {
      {CallKind::Command, "open_system_browser", true},     {CallKind::Facility, "opener.open_url", true},
      {CallKind::Command, "perform_desktop_update", false}, {CallKind::Command, "get_auto_update_capability", false},
      {CallKind::Facility, "event.listen", false},          {CallKind::Facility, "open_system_browser", false},
      {CallKind::Command, "opener.open_url", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hands_off({.kind = row.kind, .origin = "https://gw.example", .name = row.name, .args = {}}),
              row.hands_off);
  }
}

}  // namespace
}  // namespace mh::commands
