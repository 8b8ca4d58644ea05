// The command line: the same settings as /__dev/config, plus where and how to listen.
#include "settings.h"

#include <charconv>
#include <filesystem>

namespace mh::gateway {
namespace {

using nlohmann::json;

// Accepts text only if from_chars uses it up completely and the result is zero or more. "250"
// gives 250, while "", "12x", "-1", "+5" and a number too large for 64 bits give nullopt.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

// Walks the arguments once, with each option writing straight into launch or its settings. The
// first error ends parsing, and where two options set the same field the later one wins. Element 0
// is already read as an option, so the caller must leave out the program name.
std::expected<Launch, std::string> parse_command_line(std::span<const std::string_view> args) {
  Launch launch;
  Settings& s = launch.settings;
  // Becomes true at the first --allow-origin, so that only that one clears the default origin
  // list.
  bool extra_origins = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Kept as its own string because value() moves i forward, while the error messages still have
    // to name the option.
    const std::string flag_name(args[i]);
    // Takes the argument after the option and moves i onto it, so the loop's own ++i then steps
    // past it. With "--port 3000" at 0 and 1, i goes from 0 to 1 here and to 2 for the next
    // option. The argument is taken as it stands, even if it begins with dashes. Call it once per
    // option, since a second call would swallow the next option.
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(flag_name + " needs a value");
      return std::string(args[++i]);
    };
    // Builds on value(), so a missing argument and a malformed number give different messages. A
    // successful result is never negative.
    auto number = [&]() -> std::expected<std::int64_t, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto n = whole_number(*v);
      if (!n) return std::unexpected(flag_name + " needs a whole number, got '" + *v + "'");
      return *n;
    };
    // The word is checked against the permitted modes before it is stored, so target keeps its
    // earlier value when the check fails.
    auto choice = [&](std::string& target, const std::vector<std::string>& modes) -> std::expected<void, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (auto ok = check_mode(flag_name, *v, modes); !ok) return ok;
      target = *v;
      return {};
    };
    // Stores the text unchecked, an empty argument included.
    auto into = [&](std::string& target) -> std::expected<void, std::string> {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      target = *v;
      return {};
    };
    // Zero is accepted, and the only upper limit is that of a 64-bit integer. Options with a
    // narrower range, such as --port, call number() and test the result themselves.
    auto into_count = [&](std::int64_t& target) -> std::expected<void, std::string> {
      auto n = number();
      if (!n) return std::unexpected(n.error());
      target = *n;
      return {};
    };

    // A default-constructed expected<void> means success, so branches that only set a flag need
    // not touch it to pass the check after the chain.
    std::expected<void, std::string> ok;
    if (flag_name == "--help" || flag_name == "-h") {
      // Parsing goes on after this, so a wrong option later on the line still makes the whole call
      // fail instead of returning with help set.
      launch.help = true;
    } else if (flag_name == "--host") {
      ok = into(launch.host);
    } else if (flag_name == "--port") {
      auto n = number();
      // The range is tested before the cast to int: 65535 passes and 65536 is refused. The test
      // order matters, since *n may be read only when n holds a value; the message is chosen the
      // same way.
      if (!n || *n > 65535) return std::unexpected(n ? "--port must be 0 to 65535" : n.error());
      launch.port = static_cast<int>(*n);
    } else if (flag_name == "--https") {
      launch.https = true;
    } else if (flag_name == "--cert") {
      ok = into(launch.cert_file);
    } else if (flag_name == "--key") {
      ok = into(launch.key_file);
    } else if (flag_name == "--health") {
      ok = choice(s.health, HEALTH_MODES);
    } else if (flag_name == "--delay-ms") {
      ok = into_count(s.delay_ms);
    } else if (flag_name == "--not-ok") {
      s.service_ok = false;
    } else if (flag_name == "--registration-code") {
      s.registration_code_enabled = true;
    } else if (flag_name == "--no-latest-release") {
      s.latest_release = false;
    } else if (flag_name == "--release") {
      // release_version is optional and not a plain string, so into() cannot take it.
      auto v = value();
      if (!v) return std::unexpected(v.error());
      s.release_version = *v;
    } else if (flag_name == "--no-release-version") {
      // Clears the value and not just the text, which makes the health and release replies leave
      // the "version" key out. A later --release sets it again.
      s.release_version.reset();
    } else if (flag_name == "--force") {
      s.release_force = true;
    } else if (flag_name == "--release-mode") {
      ok = choice(s.release_mode, RELEASE_MODES);
    } else if (flag_name == "--release-assets") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
      // turns into an error. Valid JSON of other kinds, such as a number or an array, is accepted
      // too.
      s.release_assets = json::parse(*v, nullptr, false);
      if (s.release_assets.is_discarded()) return std::unexpected(std::string("--release-assets needs JSON"));
    } else if (flag_name == "--release-delay-ms") {
      ok = into_count(s.release_delay_ms);
    } else if (flag_name == "--poll-mode") {
      ok = choice(s.poll_mode, POLL_MODES);
    } else if (flag_name == "--poll-delay-ms") {
      ok = into_count(s.poll_delay_ms);
    } else if (flag_name == "--ticket-expiry-seconds") {
      auto n = number();
      // Zero is refused here although number() lets it through, so the lowest expiry that can be
      // set on the command line is one second.
      if (!n || *n == 0) return std::unexpected(n ? "--ticket-expiry-seconds must be above 0" : n.error());
      s.ticket_expiry_seconds = static_cast<double>(*n);
    } else if (flag_name == "--auto-approve") {
      // Shares ticket_auto with --auto-deny, so the two exclude each other and the last one given
      // decides.
      s.ticket_auto = "approve";
    } else if (flag_name == "--auto-deny") {
      // The code is read first, so ticket_auto changes only when there is a code to go with it.
      auto v = value();
      if (!v) return std::unexpected(v.error());
      s.ticket_auto = "deny";
      s.ticket_auto_error_code = *v;
    } else if (flag_name == "--manifest-mode") {
      ok = choice(s.manifest_mode, MANIFEST_MODES);
    } else if (flag_name == "--update-manifest") {
      ok = into(launch.update_manifest_file);
    } else if (flag_name == "--update-version") {
      ok = into(s.update_version);
    } else if (flag_name == "--update-file") {
      ok = into(launch.update_file);
    } else if (flag_name == "--update-signature-file") {
      ok = into(launch.update_signature_file);
    } else if (flag_name == "--update-key") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // Adds to the list, so repeating the option collects several keys in the order given.
      s.update_keys.push_back(*v);
    } else if (flag_name == "--update-notes") {
      ok = into(s.update_notes);
    } else if (flag_name == "--update-dir") {
      ok = into(launch.update_dir);
    } else if (flag_name == "--file-mode") {
      ok = choice(s.file_mode, FILE_MODES);
    } else if (flag_name == "--slow-byte-ms") {
      ok = into_count(s.slow_byte_ms);
    } else if (flag_name == "--stall-after-bytes") {
      ok = into_count(s.stall_after_bytes);
    } else if (flag_name == "--extra-bytes") {
      ok = into_count(s.extra_bytes);
    } else if (flag_name == "--redirect-url") {
      ok = into(s.redirect_url);
    } else if (flag_name == "--allow-origin") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      // The first use drops the default origins and later uses add to the list. Two --allow-origin
      // options therefore leave exactly those two origins, without the default.
      if (!extra_origins) s.allowed_origins.clear();
      extra_origins = true;
      s.allowed_origins.push_back(*v);
    } else if (flag_name == "--hold-ms") {
      ok = into_count(s.hold_ms);
    } else {
      // An argument that follows an option taking no value also ends up here, as "yes" does in
      // "--https yes".
      return std::unexpected("unknown option '" + flag_name + "' (see --help)");
    }
    // The one place where failures from into, into_count and choice are reported. A new branch
    // using these helpers must assign their result to ok, or its error is lost.
    if (!ok) return std::unexpected(ok.error());
  }
  // Checked after the loop so that --https, --cert and --key may come in any order. An empty file
  // name counts as missing, and a certificate or key without --https is accepted.
  if (launch.https && (launch.cert_file.empty() || launch.key_file.empty())) {
    return std::unexpected(std::string("--https needs --cert and --key"));
  }
  // Only the last part of the path becomes the name, so "/tmp/build/app.zip" gives "app.zip".
  // Without --update-file the name already in the settings stays.
  if (!launch.update_file.empty()) {
    launch.settings.update_file_name = std::filesystem::path(launch.update_file).filename().string();
  }
  return launch;
}

std::string help_text() {
  // The raw string is closed and reopened around MH_GATEWAY_DEFAULT_RELEASE, which must be a
  // string literal for the pieces to join. The other defaults and the mode names are typed in by
  // hand, so a change to the settings or to the parser has to be repeated here. The text must not
  // contain a closing parenthesis directly followed by a double quote, which would end the
  // literal.
  return R"(moonharbor-dev-gateway: a development gateway answering the launcher's gateway addresses.

Listening
  --host H                  bind H only (default: 127.0.0.1 and ::1 on the same port; ::1 left
                            out only where the machine has no IPv6 loopback)
  --port N                  port, 0 picks a free one (default 3000); the real one is printed as
                            "listening on http(s)://HOST:PORT" once the gateway is ready
  --https --cert F --key F  serve TLS with a PEM certificate and key
  --allow-origin O          an origin allowed cross-origin requests (repeatable; replaces the
                            default: the launcher origins mh-launcher://localhost (Linux) and
                            https://launcher.moonharbor.invalid (Windows))

Health (/gateway/health)
  --health MODE             ok | unhealthy (gateway "down") | 503ok (503 with a healthy body) |
                            notjson | empty ({} with 200) | silent (never answers; closed after
                            --hold-ms) | down (every gateway address drops the connection
                            without a reply; /__dev/ keeps answering)
  --delay-ms N              answer health N ms late
  --not-ok                  "ok": false (service starting or in maintenance)
  --registration-code       "registrationCodeEnabled": true
  --no-latest-release       leave "latestRelease" out of the health reply

Release catalogue (/downloads/api/releases)
  --release V               version (default )" MH_GATEWAY_DEFAULT_RELEASE R"(); also the health reply's latestRelease
  --no-release-version      leave "version" out
  --force                   "forceUpdate": true
  --release-assets JSON     the "assets" value (default {})
  --release-mode MODE       ok | 404 | 500 | notjson | silent
  --release-delay-ms N      answer N ms late

Sign-in (/auth/login, /auth/ticket/poll, /auth/ticket/consume)
  --poll-mode MODE          normal | 500 | notjson | silent
  --poll-delay-ms N         answer polls N ms late
  --ticket-expiry-seconds S tickets expire S seconds after they are first seen (default 120)
  --auto-approve            a poll approves its own open ticket (no browser click needed)
  --auto-deny CODE          a poll denies its own open ticket with CODE

Update (/downloads/api/updater/latest.json, /downloads/files/NAME)
  --update-manifest F       serve the file F as the manifest, as it stands
  --update-version V        build the manifest: version V,
  --update-file PATH        the file (served as /downloads/files/<its name>),
  --update-signature-file S its minisign signature file (Base64 of the file goes in the manifest),
  --update-key KEY          under platforms.KEY (repeatable; none: top-level url and signature)
  --update-notes TEXT       the manifest's notes
  --update-dir DIR          serve the files of DIR as /downloads/files/NAME
  --manifest-mode MODE      ok | 204 | 404 | 500
  --file-mode MODE          normal | chunked (no Content-Length) | slow (byte by byte) |
                            stall (stops after --stall-after-bytes) | overlong (--extra-bytes
                            more than Content-Length) | redirect-http (302 to a plain http
                            address, --redirect-url or this file on http) | 404
  --slow-byte-ms N          pause between bytes in slow mode (default 20)
  --stall-after-bytes N     bytes sent before the stall (default 1024)
  --extra-bytes N           bytes beyond Content-Length in overlong mode (default 1024)
  --redirect-url U          target of redirect-http
  --hold-ms N               longest hold of silent and stalled answers (default 60000)

Control (loopback tests; refused when the request carries an Origin header; POST bodies are
JSON with a Content-Length, an empty body included)
  GET/POST /__dev/config    read / change settings at run time (JSON, the names GET shows)
  GET/DELETE /__dev/requests  requests seen (method, path, query, origin, ...) / clear them
  GET /__dev/tickets        the ticket store
  POST /__dev/tickets/approve {"challenge"|"verifier", "user"}
  POST /__dev/tickets/deny    {"challenge"|"verifier", "errorCode"}
  POST /__dev/shutdown      end the gateway (as SIGTERM or SIGINT do)
)";
}

}  // namespace mh::gateway
