#!/usr/bin/env python3
"""Signing in through the system browser, with the test acting as the person at that browser."""
import base64
import hashlib
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from launcher_support import (PRIMARY, PRIMARY_PORT, SETTLE_S, BrowserUser, LauncherTestCase,  # noqa: E402
                              PageReader)

LOGIN_PREFIX = PRIMARY + "/auth/login?ticket_challenge="


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).decode().rstrip("=")


class SignIn(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.gateway = self.start_gateway(PRIMARY_PORT)

    def start_browser_sign_in(self, client):
        """Presses the sign-in button; returns the address the browser got and its page."""
        self.wait_for_pane(client, "readyPane", "ready pane")
        self.click(client, "browserLoginBtn")
        card = self.wait_for(client, lambda c: c.get("panes") == ["ticketPane"] and c.get("match") != "----",
                             "ticket pane with a match code")
        self.assertTrue(harness.wait_until(lambda: self.profile.opened_urls(), SETTLE_S),
                        "the sign-in address never reached the system browser")
        opened = self.profile.opened_urls()
        self.assertEqual(len(opened), 1, opened)
        address = opened[0]
        self.assertTrue(address.startswith(LOGIN_PREFIX), address)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)
        self.assertEqual(list(query), ["ticket_challenge"])  # no registration code was typed
        status, page = BrowserUser.get(address)
        self.assertEqual(status, 200)
        reader = PageReader(page)
        self.assertEqual(reader.text("challenge"), query["ticket_challenge"][0])
        # The person compares the code in the browser with the one in the window.
        self.assertEqual(reader.text("matchCode"), card["match"])
        return address, reader

    def submit(self, reader, button, **changes):
        self.assertEqual(reader.form["method"], "post")
        status, page = BrowserUser.post_form(urllib.parse.urljoin(PRIMARY + "/auth/login", reader.form["action"]),
                                             reader.submission(button, **changes))
        self.assertEqual(status, 200, page)
        return PageReader(page)

    def test_approved_in_the_browser_the_window_signs_in_and_later_starts_enter_at_once(self):
        # Fails when approval in the browser does not reach the window through the poll and the
        # consume address, or when the signed-in server is not entered on the next start.
        client = self.start_client()
        address, reader = self.start_browser_sign_in(client)
        match = reader.text("matchCode")
        version = client.script("return window.__QM_CLIENT_VERSION__;")
        entry = self.entry_address(client)
        result = self.submit(reader, "approveBtn", user="e2e-user")
        self.assertEqual(result.text("decisionTitle"), "Approved")

        self.wait_for_url(client, lambda url: url == entry, "the remote application after approval", SETTLE_S)
        self.assertEqual(client.script("return document.getElementById('signedInAs').dataset.signedIn;"), "1")
        self.assertEqual(client.script("return document.getElementById('signedInAs').textContent;"),
                         "signed in as e2e-user")
        consumed = [entry for entry in self.gateway.requests() if entry["path"] == "/auth/ticket/consume"]
        self.assertEqual(len(consumed), 1, consumed)
        query = urllib.parse.parse_qs(consumed[0]["query"])
        self.assertEqual(query["app_ver"], [version])
        # The window proves the ticket with the verifier whose digest the browser was shown.
        challenge = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)["ticket_challenge"][0]
        self.assertEqual(challenge_of(query["verifier"][0]), challenge)
        self.assertTrue(client.quit(), "the client outlived its closed window")

        self.gateway.clear_requests()
        again = self.start_client()
        self.wait_for_url(again, lambda url: url == entry, "automatic entry on the next start", SETTLE_S)
        paths = self.gateway.paths()
        self.assertIn("/gateway/health", paths)
        self.assertNotIn("/auth/login", paths)
        self.assertEqual(self.profile.opened_urls(), [address])

        # The support log saw both starts (the profile's earlier tests may add theirs), and nothing
        # of the sign-in: no challenge, verifier, match code, ticket address or signed-in name.
        log = self.profile.support_log()
        self.assertGreaterEqual(log.count("start: Moonharbor %s," % version), 2, log)
        for secret in (challenge, query["verifier"][0], match, "ticket", "e2e-user"):
            self.assertNotIn(secret, log)

    def test_denied_in_the_browser_the_window_shows_why(self):
        # Fails when a denial code from the gateway does not end the attempt with its own text.
        client = self.start_client()
        _, reader = self.start_browser_sign_in(client)
        self.assertIn("rate_limited", reader.options["errorCode"])
        result = self.submit(reader, "denyBtn", errorCode="rate_limited")
        self.assertEqual(result.text("decisionTitle"), "Denied")

        card = self.wait_for(client, lambda c: c.get("alert") is not None and c.get("panes") == ["readyPane"],
                             "the denial on the ready pane")
        self.assertEqual(card["url"], harness.LAUNCHER_URL)
        self.assertEqual(card["alert"], {
            "title": "[AUTH_DENIED]",
            "body": "Nhập sai mã đăng ký quá nhiều lần. Vui lòng thử lại sau ít phút.",
            "style": "alert-box"})
        self.assertIsNone(self.storage(client, "qm_kiln_autoconnect_v1"))
        self.assertNotIn("/auth/ticket/consume", self.gateway.paths())


if __name__ == "__main__":
    harness.main()
