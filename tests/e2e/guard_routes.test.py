#!/usr/bin/env python3
"""The gateway's remote application asks the shell for its actions through the reserved paths."""
import json
import os
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from launcher_support import PRIMARY, PRIMARY_PORT, SETTLE_S, LauncherTestCase  # noqa: E402

AUTOCONNECT_KEY = "qm_kiln_autoconnect_v1"
GATE_S = 1.7


class GuardRoutes(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.gateway = self.start_gateway(PRIMARY_PORT)
        self.client = self.start_client()
        self.entry = self.enter_remote_directly(self.client)

    def test_sign_out_returns_to_the_launcher_signed_out(self):
        # Fails when the sign-out path reaches the server, or the launcher keeps entering the
        # server it was signed out of.
        self.gateway.clear_requests()
        self.click(self.client, "signOutBtn")
        card = self.wait_for_pane(self.client, "readyPane", "signed-out launcher")
        self.assertEqual(card["url"], harness.LAUNCHER_ORIGIN + "/index.html?logged_out=1")
        self.assertEqual(card["tag"], "GATEWAY // ONLINE")
        self.assertEqual(card["alert"], {"title": "[LOGGED_OUT]",
                                         "body": "Đã đăng xuất tài khoản Discord khỏi ứng dụng.",
                                         "style": "alert-box info"})
        self.assertIsNone(self.storage(self.client, AUTOCONNECT_KEY))
        self.assertNotIn("/__kiln_launcher", self.gateway.paths())
        self.assertNotIn("/", self.gateway.paths())
        # Support reads in the log what the guard did.
        self.assertIn(" guard: launcher route /index.html?logged_out=1\n", self.profile.support_log())

    def test_reconnect_route_offers_the_choice_again_without_entering(self):
        # Fails when the reconnect route enters the saved server on its own, or forgets it.
        self.gateway.clear_requests()
        self.click(self.client, "reconnectBtn")
        card = self.wait_for_pane(self.client, "readyPane", "reconnect launcher")
        self.assertEqual(card["url"], harness.LAUNCHER_ORIGIN + "/index.html?reconnect=1")
        self.assertIsNone(card["alert"])
        # The direct entry saved the server for auto-connect; this route only holds it back.
        self.assertEqual(self.storage(self.client, AUTOCONNECT_KEY), PRIMARY)
        paths = self.gateway.paths()
        self.assertIn("/gateway/health", paths)
        self.assertNotIn("/__kiln_launcher", paths)
        self.assertNotIn("/", paths)

    def test_download_link_and_external_open_reach_the_browser_and_the_window_stays(self):
        # Fails when a download page or an external address loads in the window instead of the
        # system browser, or when the reserved open path reaches the server.
        self.gateway.clear_requests()
        self.click(self.client, "downloadsLink")
        self.wait_for_opened(PRIMARY + "/downloads")
        # WebDriver's clicks reach the shell only through the navigations they start, and such a
        # navigation soon after a hand-off counts as the same click: a user's second click comes
        # later than the gate's time (1.5 s) here.
        time.sleep(GATE_S)
        self.click(self.client, "openExternalBtn")
        self.wait_for_opened("https://example.org/")
        self.assertEqual(self.client.driver.current_url, self.entry)
        self.assertEqual(self.profile.opened_urls(), [PRIMARY + "/downloads", "https://example.org/"])
        paths = self.gateway.paths()
        self.assertFalse([p for p in paths if p.startswith("/downloads") or p == "/__app_open_external"], paths)

    def test_product_scheme_link_does_nothing(self):
        # Fails when a link in the product's own scheme navigates the window or reaches a handler.
        self.client.script(
            "const a = document.createElement('a'); a.id = 'productLink'; a.href = 'moonharbor://open/session';"
            "a.textContent = 'open in the app'; document.body.prepend(a);")
        self.click(self.client, "productLink")
        # Guard decisions are taken in order on the main thread: once the download link that
        # follows reaches the browser, the product link has been decided too.
        self.click(self.client, "downloadsLink")
        self.wait_for_opened(PRIMARY + "/downloads")
        self.assertEqual(self.profile.opened_urls(), [PRIMARY + "/downloads"])
        self.assertEqual(self.client.driver.current_url, self.entry)

    def test_official_remote_page_may_call_commands_but_not_the_opener_facility(self):
        # Fails when the gateway's own document is refused the client's commands, or may open
        # addresses through the shell's opener, which only the embedded launcher is granted.
        state, text = self.bridge_result("capabilityBtn")
        self.assertEqual(state, "resolved", text)
        self.assertEqual(sorted(json.loads(text)), ["installKind", "mode", "supported"])
        self.client.script("document.getElementById('bridgeResult').setAttribute('data-state', '');")
        self.assertEqual(self.bridge_result("openUrlBtn"), ("rejected", "Command opener.open_url not allowed by ACL"))
        self.assertEqual(self.profile.opened_urls(), [])

    def bridge_result(self, button):
        self.click(self.client, button)
        element = WebDriverWait(self.client.driver, SETTLE_S, poll_frequency=0.1).until(
            lambda d: (lambda e: e if e.get_attribute("data-state") else False)(d.find_element(By.ID, "bridgeResult")))
        return element.get_attribute("data-state"), element.text


if __name__ == "__main__":
    harness.main()
