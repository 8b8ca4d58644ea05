#!/usr/bin/env python3
"""The running development gateway, driven over loopback: every address, its scenarios, the
sign-in ticket flow, the update manifest and files, TLS, and the control interface.

Usage: gateway_test.py PATH-TO-moonharbor-dev-gateway
"""
import base64
import hashlib
import html.parser
import http.client
import json
import os
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

BINARY = None
LAUNCHER_ORIGIN = "mh-launcher://localhost"
WINDOWS_LAUNCHER_ORIGIN = "https://launcher.moonharbor.invalid"


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def ticket_pair():
    verifier = b64url(secrets.token_bytes(32))
    return verifier, b64url(hashlib.sha256(verifier.encode()).digest())


class Gateway:
    """One gateway process on a free port; stopped by stop() or at the end of the test."""

    def __init__(self, *args, context=None):
        self.proc = subprocess.Popen([BINARY, "--port", "0", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("listening on "):
            self.proc.kill()
            raise AssertionError("no listening line: %r %s" % (line, self.proc.stderr.read()))
        self.url = line[len("listening on "):]
        parsed = urllib.parse.urlsplit(self.url)
        self.scheme, self.host, self.port = parsed.scheme, parsed.hostname, parsed.port
        self.context = context

    def connection(self, host=None, timeout=10):
        host = host or self.host
        if self.scheme == "https":
            return http.client.HTTPSConnection(host, self.port, timeout=timeout, context=self.context)
        return http.client.HTTPConnection(host, self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, host=None, timeout=10):
        """(status, headers, body bytes); a fresh connection each time."""
        conn = self.connection(host, timeout)
        try:
            headers = dict(headers or {})
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
                headers.setdefault("Content-Type", "application/json")
            if body is None and method in ("POST", "DELETE"):
                body = ""
            conn.request(method, path, body=body, headers=headers)
            res = conn.getresponse()
            return res.status, res.headers, res.read()
        finally:
            conn.close()

    def json(self, method, path, body=None, headers=None):
        status, headers, data = self.request(method, path, body, headers)
        return status, headers, json.loads(data) if data else None

    def configure(self, **settings):
        status, _, body = self.json("POST", "/__dev/config", settings)
        assert status == 200, body
        return body

    def requests(self):
        return self.json("GET", "/__dev/requests")[2]

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            # Never leave a gateway behind a failed case: it would hold its port and threads.
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the gateway did not end within 30 s of signal %s" % sig)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()


class GatewayCase(unittest.TestCase):
    ARGS = ()

    def setUp(self):
        self.gw = Gateway(*self.ARGS)
        self.addCleanup(self.gw.stop)

    def assertDropped(self, method, path, body=None):
        """The connection ends without any HTTP answer."""
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionResetError, http.client.BadStatusLine,
                                BrokenPipeError)):
            self.gw.request(method, path, body)


class HealthTest(GatewayCase):
    def test_default_reply_names_the_release_and_allows_the_launcher(self):
        # If this fails, the launcher would find its default gateway unhealthy or blocked by CORS.
        status, headers, body = self.gw.json("GET", "/gateway/health", headers={"Origin": LAUNCHER_ORIGIN})
        self.assertEqual(status, 200)
        self.assertEqual(body, {"gateway": "ok", "ok": True, "registrationCodeEnabled": False,
                                "latestRelease": {"version": "1.1.3", "forceUpdate": False}})
        self.assertEqual(headers["Access-Control-Allow-Origin"], LAUNCHER_ORIGIN)
        self.assertIn("no-store", headers["Cache-Control"])

    def test_the_windows_launcher_is_allowed_too(self):
        # If this fails, the Windows launcher would find every gateway blocked by CORS.
        _, headers, _ = self.gw.request("GET", "/gateway/health", headers={"Origin": WINDOWS_LAUNCHER_ORIGIN})
        self.assertEqual(headers["Access-Control-Allow-Origin"], WINDOWS_LAUNCHER_ORIGIN)
        self.assertEqual(headers["Vary"], "Origin")

    def test_other_origins_get_no_cors_permission(self):
        # If this fails, any web page could read the gateway's answers.
        _, headers, _ = self.gw.request("GET", "/gateway/health", headers={"Origin": "https://evil.example"})
        self.assertIsNone(headers["Access-Control-Allow-Origin"])
        self.gw.configure(allowedOrigins=["https://evil.example"])
        _, headers, _ = self.gw.request("GET", "/gateway/health", headers={"Origin": "https://evil.example"})
        self.assertEqual(headers["Access-Control-Allow-Origin"], "https://evil.example")

    def test_scenarios(self):
        # If this fails, a health scenario would not answer what the launcher's probe must judge.
        cases = [
            ({"health": "unhealthy"}, 200, lambda b: json.loads(b)["gateway"] != "ok"),
            ({"health": "503ok"}, 503, lambda b: json.loads(b)["gateway"] == "ok"),
            ({"health": "empty"}, 200, lambda b: json.loads(b) == {}),
            ({"health": "ok", "serviceOk": False}, 200, lambda b: json.loads(b)["ok"] is False),
            ({"serviceOk": True, "registrationCodeEnabled": True}, 200,
             lambda b: json.loads(b)["registrationCodeEnabled"] is True),
            ({"latestRelease": False}, 200, lambda b: "latestRelease" not in json.loads(b)),
            ({"latestRelease": True, "releaseVersion": "1.2.0F", "releaseForce": True}, 200,
             lambda b: json.loads(b)["latestRelease"] == {"version": "1.2.0F", "forceUpdate": True}),
        ]
        for settings, want_status, check in cases:
            with self.subTest(settings=settings):
                self.gw.configure(**settings)
                status, _, body = self.gw.request("GET", "/gateway/health")
                self.assertEqual(status, want_status)
                self.assertTrue(check(body), body)
        self.gw.configure(health="notjson")
        status, _, body = self.gw.request("GET", "/gateway/health")
        self.assertEqual(status, 200)
        with self.assertRaises(ValueError):
            json.loads(body)

    def test_silent_holds_then_closes_without_an_answer(self):
        # If this fails, a hanging gateway could not be simulated, or it would hang a test forever.
        self.gw.configure(health="silent", holdMs=5000)
        with self.assertRaises(socket.timeout):
            self.gw.request("GET", "/gateway/health", timeout=0.5)
        self.gw.configure(holdMs=200)
        self.assertDropped("GET", "/gateway/health")
        self.assertEqual(self.gw.json("GET", "/__dev/config")[0], 200, "control stays answerable")

    def test_held_answers_end_when_clients_give_up(self):
        # If this fails, clients that time out on a silent gateway would use up its workers for a minute.
        self.gw.configure(health="silent", holdMs=60000)
        held = []
        for _ in range(60):
            sock = socket.create_connection((self.gw.host, self.gw.port), timeout=5)
            sock.sendall(b"GET /gateway/health HTTP/1.1\r\nHost: x\r\n\r\n")
            held.append(sock)
        time.sleep(0.5)
        for sock in held:
            sock.close()
        self.gw.configure(health="ok")
        self.assertEqual(self.gw.request("GET", "/gateway/health", timeout=10)[0], 200)

    def test_delay_makes_the_answer_late(self):
        # If this fails, a slow gateway would answer within a probe's limit.
        self.gw.configure(delayMs=3000)
        with self.assertRaises(socket.timeout):
            self.gw.request("GET", "/gateway/health", timeout=0.5)
        self.gw.configure(delayMs=100)
        self.assertEqual(self.gw.request("GET", "/gateway/health")[0], 200)

    def test_down_drops_every_gateway_address_but_not_control(self):
        # If this fails, a down gateway would still answer some address the launcher uses.
        self.gw.configure(health="down")
        for method, path, body in [("GET", "/gateway/health", None), ("GET", "/downloads/api/releases", None),
                                   ("POST", "/auth/ticket/poll", {"verifier": "x"}), ("OPTIONS", "/gateway/health", None),
                                   ("GET", "/", None)]:
            with self.subTest(path=path, method=method):
                self.assertDropped(method, path, body)
        self.gw.configure(health="ok")
        self.assertEqual(self.gw.request("GET", "/gateway/health")[0], 200)

    def test_health_over_both_loopbacks(self):
        # If this fails, a client resolving localhost to ::1 first would find no gateway.
        if not socket.has_ipv6:
            self.skipTest("no IPv6")
        try:
            status, _, _ = self.gw.request("GET", "/gateway/health", host="::1")
        except OSError as e:
            self.skipTest("no IPv6 loopback here: %s" % e)
        self.assertEqual(status, 200)


class ReleaseTest(GatewayCase):
    def test_catalogue_follows_the_settings(self):
        # If this fails, the release check and the forced lock could not be driven by a test.
        assets = {"androidArm64": {"url": "/downloads/files/a.apk"}}
        self.gw.configure(releaseVersion="v1.2.0F", releaseForce=False, releaseAssets=assets)
        status, headers, body = self.gw.json("GET", "/downloads/api/releases", headers={"Origin": LAUNCHER_ORIGIN})
        self.assertEqual(status, 200)
        self.assertEqual(body, {"version": "v1.2.0F", "forceUpdate": False, "assets": assets})
        self.assertEqual(headers["Access-Control-Allow-Origin"], LAUNCHER_ORIGIN)
        self.gw.configure(releaseVersion=None)
        self.assertNotIn("version", self.gw.json("GET", "/downloads/api/releases")[2])

    def test_failure_modes(self):
        # If this fails, the catalogue's failures (404, errors, not JSON) could not be shown to the page.
        for mode, status in [("404", 404), ("500", 500), ("notjson", 200)]:
            with self.subTest(mode=mode):
                self.gw.configure(releaseMode=mode)
                got, _, body = self.gw.request("GET", "/downloads/api/releases")
                self.assertEqual(got, status)
                if mode == "notjson":
                    self.assertRaises(ValueError, json.loads, body)

    def test_command_line_release(self):
        # If this fails, `--release V --force` would not start a gateway with a forced release.
        gw = Gateway("--release", "1.2.0", "--force", "--no-latest-release")
        self.addCleanup(gw.stop)
        self.assertEqual(gw.json("GET", "/downloads/api/releases")[2]["forceUpdate"], True)
        self.assertEqual(gw.json("GET", "/downloads/api/releases")[2]["version"], "1.2.0")
        self.assertNotIn("latestRelease", gw.json("GET", "/gateway/health")[2])


class FormReader(html.parser.HTMLParser):
    """Form fields, buttons and element texts by id, as a browser would see the page."""

    def __init__(self):
        super().__init__()
        self.action = None
        self.fields = {}
        self.buttons = {}
        self.options = []
        self.text = {}
        self._open = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self.action = a.get("action")
        if tag == "input" and a.get("name"):
            self.fields[a["name"]] = a.get("value", "")
        if tag == "select" and a.get("name"):
            self.fields[a["name"]] = None
        if tag == "option":
            self.options.append(a.get("value"))
        if tag == "button" and a.get("id"):
            self.buttons[a["id"]] = (a.get("name"), a.get("value"), a.get("data-go"))
        self._open.append(a.get("id"))

    def handle_endtag(self, tag):
        if self._open:
            self._open.pop()

    def handle_data(self, data):
        if self._open and self._open[-1]:
            self.text[self._open[-1]] = self.text.get(self._open[-1], "") + data


def read_page(body):
    reader = FormReader()
    reader.feed(body.decode())
    return reader


class SignInTest(GatewayCase):
    def login(self, challenge, reg_code=None):
        query = {"ticket_challenge": challenge}
        if reg_code is not None:
            query["reg_code"] = reg_code
        status, _, body = self.gw.request("GET", "/auth/login?" + urllib.parse.urlencode(query))
        self.assertEqual(status, 200)
        return read_page(body)

    def submit(self, page, button, **fields):
        """Posts the page's form as a click on `button` would."""
        form = dict(page.fields)
        if form.get("errorCode") is None:
            form["errorCode"] = page.options[0]
        form.update(fields)
        name, value, _ = page.buttons[button]
        form[name] = value
        return self.gw.request("POST", page.action, urllib.parse.urlencode(form),
                               {"Content-Type": "application/x-www-form-urlencoded"})

    def poll(self, verifier, origin=None):
        headers = {"Origin": origin} if origin else {}
        return self.gw.json("POST", "/auth/ticket/poll", {"verifier": verifier}, headers)

    def test_page_shows_the_match_code_and_the_registration_code(self):
        # If this fails, the user could not match the browser page with the window.
        page = self.login("abc", "a&b c Đ")
        self.assertEqual(page.text["matchCode"], "RH-3X")
        self.assertEqual(page.text["regCode"], "a&b c Đ")
        self.assertEqual(page.text["challenge"], "abc")
        self.assertEqual(self.login("abc").text["regCode"], "none")
        self.assertIn("rate_limited", page.options)
        self.assertIn("registration_code_required", page.options)

    def test_approved_ticket_signs_the_window_in_once(self):
        # If this fails, browser sign-in would never complete, or one approval would sign in twice.
        verifier, challenge = ticket_pair()
        page = self.login(challenge)
        self.assertEqual(page.text["ticketState"], "pending")
        self.assertEqual(self.poll(verifier)[2], {"status": "pending"})
        status, _, body = self.submit(page, "approveBtn", user="alice")
        self.assertEqual(status, 200, body)
        self.assertEqual(self.poll(verifier)[2], {"status": "ready"})

        consume = "/auth/ticket/consume?" + urllib.parse.urlencode({"verifier": verifier, "app_ver": "1.1.3"})
        status, headers, _ = self.gw.request("GET", consume)
        self.assertEqual(status, 302)
        self.assertEqual(headers["Location"], "/?app_client=1&app_ver=1.1.3")
        cookie = headers["Set-Cookie"].split(";")[0]
        self.assertTrue(cookie.startswith("mh_dev_session="))

        status, _, body = self.gw.request("GET", "/?app_client=1&app_ver=1.1.3", headers={"Cookie": cookie})
        self.assertEqual(read_page(body).text["signedInAs"], "signed in as alice")
        self.assertEqual(read_page(self.gw.request("GET", "/")[2]).text["signedInAs"], "not signed in")

        self.assertEqual(self.gw.request("GET", consume)[0], 403, "a ticket is consumed once")

    def test_denied_ticket_reports_the_chosen_code(self):
        # If this fails, the launcher could not show why the sign-in was refused.
        for other, want in [("", "not_in_role"), ("some_new_code", "some_new_code")]:
            with self.subTest(code=want):
                verifier, challenge = ticket_pair()
                page = self.login(challenge)
                status, _, _ = self.submit(page, "denyBtn", errorCode="not_in_role", errorCodeOther=other)
                self.assertEqual(status, 200)
                self.assertEqual(self.poll(verifier)[2], {"status": "denied", "errorCode": want})
                self.assertEqual(self.gw.request("GET", "/auth/ticket/consume?verifier=" + verifier)[0], 403)

    def test_poll_answers_pending_for_unknown_tickets_and_500_on_request(self):
        # If this fails, the launcher's handling of an open ticket or a failing poll could not be tested.
        self.assertEqual(self.poll("unknown-verifier")[2], {"status": "pending"})
        self.gw.configure(pollMode="500")
        self.assertEqual(self.poll("unknown-verifier")[0], 500)
        self.gw.configure(pollMode="notjson")
        status, _, body = self.gw.request("POST", "/auth/ticket/poll", {"verifier": "x"})
        self.assertRaises(ValueError, json.loads, body)

    def test_poll_preflight_and_cors(self):
        # If this fails, the launcher's JSON poll would be blocked before it is sent.
        status, headers, _ = self.gw.request("OPTIONS", "/auth/ticket/poll", headers={
            "Origin": LAUNCHER_ORIGIN, "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type"})
        self.assertIn(status, (200, 204))
        self.assertEqual(headers["Access-Control-Allow-Origin"], LAUNCHER_ORIGIN)
        self.assertIn("POST", headers["Access-Control-Allow-Methods"])
        self.assertIn("content-type", headers["Access-Control-Allow-Headers"].lower())
        status, headers, _ = self.poll("x", origin=LAUNCHER_ORIGIN)
        self.assertEqual(headers["Access-Control-Allow-Origin"], LAUNCHER_ORIGIN)
        seen = [r for r in self.gw.requests() if r["method"] == "OPTIONS"]
        self.assertEqual(seen[0]["accessControlRequestHeaders"], "content-type")

    def test_control_interface_decides_without_a_browser(self):
        # If this fails, end-to-end tests could not approve or deny a ticket the window made.
        verifier, challenge = ticket_pair()
        status, _, body = self.gw.json("POST", "/__dev/tickets/approve", {"verifier": verifier, "user": "bot"})
        self.assertEqual(status, 200)
        self.assertEqual(body["challenge"], challenge)
        self.assertEqual(self.poll(verifier)[2], {"status": "ready"})
        tickets = self.gw.json("GET", "/__dev/tickets")[2]
        self.assertEqual(tickets[challenge]["state"], "approved")

        verifier2, challenge2 = ticket_pair()
        self.gw.json("POST", "/__dev/tickets/deny", {"challenge": challenge2, "errorCode": "account_locked"})
        self.assertEqual(self.poll(verifier2)[2], {"status": "denied", "errorCode": "account_locked"})
        self.assertEqual(self.gw.json("POST", "/__dev/tickets/approve", {})[0], 400)


class AutoDecisionTest(unittest.TestCase):
    def test_polls_decide_their_own_ticket(self):
        # If this fails, window tests whose browser only records the sign-in address could not sign in.
        gw = Gateway("--auto-approve")
        self.addCleanup(gw.stop)
        verifier, _ = ticket_pair()
        self.assertEqual(gw.json("POST", "/auth/ticket/poll", {"verifier": verifier})[2], {"status": "ready"})
        self.assertEqual(gw.request("GET", "/auth/ticket/consume?verifier=" + verifier + "&app_ver=1")[0], 302)
        self.assertEqual(gw.json("POST", "/auth/ticket/poll", {"verifier": verifier})[2], {"status": "pending"},
                         "a used ticket is not approved again")
        self.assertEqual(gw.request("GET", "/auth/ticket/consume?verifier=" + verifier)[0], 403)

        gw.configure(ticketAuto="deny", ticketAutoErrorCode="not_in_guild")
        verifier, _ = ticket_pair()
        self.assertEqual(gw.json("POST", "/auth/ticket/poll", {"verifier": verifier})[2],
                         {"status": "denied", "errorCode": "not_in_guild"})


class ExpiryTest(GatewayCase):
    ARGS = ("--ticket-expiry-seconds", "1")

    def test_ticket_expires_after_the_set_time(self):
        # If this fails, an old approval could still sign a window in.
        verifier, challenge = ticket_pair()
        self.gw.request("GET", "/auth/login?ticket_challenge=" + challenge)
        self.gw.json("POST", "/__dev/tickets/approve", {"challenge": challenge})
        self.assertEqual(self.gw.json("POST", "/auth/ticket/poll", {"verifier": verifier})[2]["status"], "ready")
        time.sleep(1.3)
        self.assertEqual(self.gw.json("POST", "/auth/ticket/poll", {"verifier": verifier})[2]["status"], "pending")
        self.assertEqual(self.gw.request("GET", "/auth/ticket/consume?verifier=" + verifier)[0], 403)


class PagesTest(GatewayCase):
    def test_remote_application_page_offers_the_reserved_paths(self):
        # If this fails, the window tests could not trigger the shell's reserved-path actions.
        page = read_page(self.gw.request("GET", "/?app_client=1&app_ver=1.1.3")[2])
        targets = {b: go for b, (_, _, go) in page.buttons.items() if go}
        self.assertEqual(targets, {
            "signOutBtn": "/__kiln_launcher?logged_out=1",
            "reconnectBtn": "/__kiln_launcher",
            "autoUpdateBtn": "/__app_auto_update",
            "forceUpdateBtn": "/__app_auto_update?force=1",
            "openExternalBtn": "/__app_open_external?url=https%3A%2F%2Fexample.org%2F",
        })
        self.assertIn("capabilityBtn", page.buttons)
        self.assertEqual(page.text["appVer"], "1.1.3")
        body = self.gw.request("GET", "/")[2].decode()
        self.assertIn("invoke('get_auto_update_capability', {})", body)
        self.assertIn('href="/downloads"', body)

    def test_downloads_page(self):
        # If this fails, the download page the launcher opens would be missing.
        status, headers, body = self.gw.request("GET", "/downloads")
        self.assertEqual(status, 200)
        self.assertIn("text/html", headers["Content-Type"])
        self.assertEqual(read_page(body).text["releaseVersion"], "1.1.3")

    def test_request_log_and_clearing(self):
        # If this fails, tests could not see which addresses the client asked for.
        self.gw.request("GET", "/gateway/health?x=1", headers={"Origin": LAUNCHER_ORIGIN})
        self.gw.request("POST", "/auth/ticket/poll", {"verifier": "v"})
        log = self.gw.requests()
        self.assertEqual([(r["method"], r["path"]) for r in log],
                         [("GET", "/gateway/health"), ("POST", "/auth/ticket/poll")])
        self.assertEqual(log[0]["query"], "x=1")
        self.assertEqual(log[0]["origin"], LAUNCHER_ORIGIN)
        self.assertEqual(log[0]["host"], "%s:%d" % (self.gw.host, self.gw.port))
        self.assertIsNone(log[1]["origin"])
        self.assertEqual(json.loads(log[1]["body"]), {"verifier": "v"})
        self.assertEqual(self.gw.request("DELETE", "/__dev/requests")[0], 204)
        self.assertEqual(self.gw.requests(), [])

    def test_control_refuses_bad_settings_and_browser_requests(self):
        # If this fails, a typo would run the wrong scenario, or a web page could drive the gateway.
        status, _, body = self.gw.json("POST", "/__dev/config", {"health": "silent", "helth": "x"})
        self.assertEqual(status, 400)
        self.assertIn("helth", body["error"])
        self.assertEqual(self.gw.json("GET", "/__dev/config")[2]["health"], "ok")
        status, _, _ = self.gw.json("POST", "/__dev/shutdown", {}, {"Origin": "https://evil.example"})
        self.assertEqual(status, 403)
        self.assertIsNone(self.gw.proc.poll())

    def test_shutdown_address_ends_the_process(self):
        # If this fails, a test could not end a gateway it reaches only over HTTP.
        self.assertEqual(self.gw.json("POST", "/__dev/shutdown")[0], 200)
        self.assertEqual(self.gw.proc.wait(timeout=10), 0)


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.payload = bytes(range(256)) * 4
        self.file = os.path.join(self.dir.name, "Moonharbor-1.2.0")
        with open(self.file, "wb") as f:
            f.write(self.payload)
        self.sig_text = "untrusted comment: signature\nRWQAAA==\ntrusted comment: version:1.2.0\nAAAA\n"
        self.sig = os.path.join(self.dir.name, "Moonharbor-1.2.0.minisig")
        with open(self.sig, "w") as f:
            f.write(self.sig_text)
        self.gw = Gateway("--update-version", "1.2.0", "--update-file", self.file, "--update-signature-file", self.sig,
                          "--update-key", "linux-x86_64-portable", "--update-dir", self.dir.name)
        self.addCleanup(self.gw.stop)

    def file_path(self):
        status, _, manifest = self.gw.json("GET", "/downloads/api/updater/latest.json")
        self.assertEqual(status, 200)
        url = urllib.parse.urlsplit(manifest["platforms"]["linux-x86_64-portable"]["url"])
        self.assertEqual((url.hostname, url.port), (self.gw.host, self.gw.port))
        return url.path

    def test_manifest_points_back_at_the_served_file(self):
        # If this fails, the updater would fetch a file the gateway does not serve, or a bad signature.
        status, _, manifest = self.gw.json("GET", "/downloads/api/updater/latest.json")
        self.assertEqual(manifest["version"], "1.2.0")
        entry = manifest["platforms"]["linux-x86_64-portable"]
        self.assertEqual(base64.b64decode(entry["signature"]).decode(), self.sig_text)
        status, headers, body = self.gw.request("GET", self.file_path())
        self.assertEqual(status, 200)
        self.assertEqual(body, self.payload)
        self.assertEqual(headers["Content-Length"], str(len(self.payload)))
        status, _, body = self.gw.request("GET", "/downloads/files/Moonharbor-1.2.0.minisig")
        self.assertEqual(body.decode(), self.sig_text, "files of --update-dir are served too")

    def test_a_file_larger_than_one_read_is_served_whole(self):
        # If this fails, a large update file arrives cut short or with its parts out of place.
        payload = os.urandom(600 * 1024 + 3)
        with open(os.path.join(self.dir.name, "large.bin"), "wb") as f:
            f.write(payload)
        status, headers, body = self.gw.request("GET", "/downloads/files/large.bin")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Length"], str(len(payload)))
        self.assertTrue(body == payload, "the served bytes differ from the file")

    def test_manifest_modes_and_raw_manifests(self):
        # If this fails, "no update" and a failing manifest could not be offered to the updater.
        for mode, status in [("204", 204), ("404", 404), ("500", 500)]:
            with self.subTest(mode=mode):
                self.gw.configure(manifestMode=mode)
                self.assertEqual(self.gw.request("GET", "/downloads/api/updater/latest.json")[0], status)
        self.gw.configure(manifestMode="ok", manifestBody="{not json")
        self.assertEqual(self.gw.request("GET", "/downloads/api/updater/latest.json")[2], b"{not json")

    def test_manifest_file_is_served_as_it_stands(self):
        # If this fails, `--update-manifest F` would rewrite a hand-made manifest.
        path = os.path.join(self.dir.name, "latest.json")
        text = '{"version": "v9.0.0", "pub_date": "not a date"}'
        with open(path, "w") as f:
            f.write(text)
        gw = Gateway("--update-manifest", path)
        self.addCleanup(gw.stop)
        self.assertEqual(gw.request("GET", "/downloads/api/updater/latest.json")[2].decode(), text)
        bare = Gateway()
        self.addCleanup(bare.stop)
        self.assertEqual(bare.request("GET", "/downloads/api/updater/latest.json")[0], 204)

    def test_names_outside_the_update_folder_are_not_served(self):
        # If this fails, a download address could read any file of the machine.
        for path in ["/downloads/files/..%2F..%2Fetc%2Fpasswd", "/downloads/files/../../etc/passwd",
                     "/downloads/files/nope"]:
            with self.subTest(path=path):
                self.assertEqual(self.gw.request("GET", path)[0], 404)

    def raw_get(self, path, read_for=3.0):
        """Status line, headers and body bytes as they came over the wire, until close or read_for."""
        sock = socket.create_connection((self.gw.host, self.gw.port), timeout=read_for)
        sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                      % (path, self.gw.host, self.gw.port)).encode())
        data = b""
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        finally:
            sock.close()
        head, _, body = data.partition(b"\r\n\r\n")
        return head.decode().lower(), body

    def test_hostile_file_modes(self):
        # If this fails, the updater's handling of odd downloads could not be tested.
        path = self.file_path()

        self.gw.configure(fileMode="chunked")
        status, headers, body = self.gw.request("GET", path)
        self.assertEqual((status, body), (200, self.payload))
        self.assertIsNone(headers["Content-Length"])
        self.assertEqual(headers["Transfer-Encoding"], "chunked")

        self.gw.configure(fileMode="slow", slowByteMs=0)
        status, headers, body = self.gw.request("GET", path)
        self.assertEqual((status, body), (200, self.payload))
        self.assertEqual(headers["Content-Length"], str(len(self.payload)))

        self.gw.configure(fileMode="slow", slowByteMs=5000)
        with self.assertRaises(socket.timeout):
            self.gw.request("GET", path, timeout=0.5)

        self.gw.configure(fileMode="stall", stallAfterBytes=100, holdMs=300)
        head, body = self.raw_get(path)
        self.assertIn("content-length: %d" % len(self.payload), head)
        self.assertEqual(body, self.payload[:100])

        self.gw.configure(fileMode="overlong", extraBytes=50)
        head, body = self.raw_get(path)
        self.assertIn("content-length: %d" % len(self.payload), head)
        self.assertEqual(len(body), len(self.payload) + 50)
        self.assertEqual(body[:len(self.payload)], self.payload)

        self.gw.configure(fileMode="redirect-http")
        status, headers, _ = self.gw.request("GET", path)
        self.assertEqual(status, 302)
        self.assertEqual(headers["Location"], "http://%s:%d%s" % (self.gw.host, self.gw.port, path))
        self.gw.configure(redirectUrl="http://127.0.0.1:9/x")
        self.assertEqual(self.gw.request("GET", path)[1]["Location"], "http://127.0.0.1:9/x")

        self.gw.configure(fileMode="404")
        self.assertEqual(self.gw.request("GET", path)[0], 404)


def make_certificates(folder):
    """A CA and a localhost certificate signed by it, as the TLS tests need."""
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, crt = (os.path.join(folder, n) for n in ("localhost.key", "localhost.csr", "localhost.crt"))
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n")
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt, "-days", "2",
        "-subj", "/CN=Moonharbor test CA")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt, "-days", "2",
        "-extfile", ext)
    return ca_crt, crt, key


class TlsTest(unittest.TestCase):
    def test_https_with_a_generated_certificate(self):
        # If this fails, the updater's HTTPS path could not be tested against the gateway.
        with tempfile.TemporaryDirectory() as folder:
            ca, crt, key = make_certificates(folder)
            context = ssl.create_default_context(cafile=ca)
            gw = Gateway("--https", "--cert", crt, "--key", key, context=context)
            self.addCleanup(gw.stop)
            self.assertTrue(gw.url.startswith("https://127.0.0.1:"))
            for host in ("127.0.0.1", "localhost"):
                with self.subTest(host=host):
                    status, headers, data = gw.request("GET", "/gateway/health", headers={"Origin": LAUNCHER_ORIGIN},
                                                       host=host)
                    self.assertEqual((status, json.loads(data)["gateway"]), (200, "ok"))
                    self.assertEqual(headers["Access-Control-Allow-Origin"], LAUNCHER_ORIGIN)
            untrusting = http.client.HTTPSConnection(gw.host, gw.port, timeout=5, context=ssl.create_default_context())
            self.addCleanup(untrusting.close)
            with self.assertRaises(ssl.SSLCertVerificationError):
                untrusting.request("GET", "/gateway/health")

    def test_bad_certificate_files_fail_at_start(self):
        # If this fails, a TLS gateway with no usable certificate would seem to run.
        proc = subprocess.run([BINARY, "--port", "0", "--https", "--cert", "/nonexistent", "--key", "/nonexistent"],
                              capture_output=True, text=True, timeout=10)
        self.assertNotEqual(proc.returncode, 0)
        self.assertNotIn("listening on", proc.stdout)


class ProcessTest(unittest.TestCase):
    def test_signals_end_the_gateway_cleanly(self):
        # If this fails, run scripts and tests would leave gateways behind or see them crash.
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                gw = Gateway()
                gw.configure(health="silent", holdMs=60000)
                conn = gw.connection()
                conn.request("GET", "/gateway/health")  # held while the signal arrives
                self.assertEqual(gw.stop(sig), 0)
                conn.close()

    def test_a_taken_port_is_refused(self):
        # If this fails, two gateways could share one port and answer each other's tests.
        gw = Gateway()
        self.addCleanup(gw.stop)
        proc = subprocess.run([BINARY, "--port", str(gw.port), "--host", "127.0.0.1"], capture_output=True,
                              text=True, timeout=10)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("cannot listen", proc.stderr)

    def test_a_port_taken_on_the_ipv6_loopback_is_refused(self):
        # If this fails, a client trying "localhost" as ::1 could reach another program on the port.
        try:
            other = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
            other.bind(("::1", 0))
        except OSError as e:
            self.skipTest("no IPv6 loopback here: %s" % e)
        self.addCleanup(other.close)
        other.listen()
        proc = subprocess.run([BINARY, "--port", str(other.getsockname()[1])], capture_output=True, text=True,
                              timeout=10)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("[::1]", proc.stderr)

    def test_usage(self):
        # If this fails, a wrong flag would start a gateway with a scenario nobody asked for.
        out = subprocess.run([BINARY, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0)
        for flag in ("--health", "--https", "--update-manifest", "--ticket-expiry-seconds", "/__dev/config"):
            self.assertIn(flag, out.stdout)
        bad = subprocess.run([BINARY, "--health", "maybe"], capture_output=True, text=True, timeout=10)
        self.assertEqual(bad.returncode, 2)
        self.assertIn("--health", bad.stderr)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
