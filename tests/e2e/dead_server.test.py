#!/usr/bin/env python3
"""A server that stops answering while the window enters it: the launcher comes back on its
offline state instead of the web engine's error page, and the next start does not enter it again."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from launcher_support import PRIMARY, PRIMARY_PORT, SETTLE_S, LauncherTestCase  # noqa: E402

AUTOCONNECT_KEY = "qm_kiln_autoconnect_v1"
UNREACHABLE_ROUTE = harness.LAUNCHER_ORIGIN + "/index.html?reconnect=1&unreachable=1"


class DeadServer(LauncherTestCase):
    def set_health(self, gateway, mode):
        # "down": the gateway drops every connection of its gateway addresses, the application
        # page included, as a server that died does; its control addresses still answer.
        gateway._call("POST", "/__dev/config", {"health": mode})

    def assert_offline_launcher(self, client, gateway, what):
        card = self.wait_for_pane(client, "offlinePane", what)
        self.assertEqual(card["url"], UNREACHABLE_ROUTE)
        self.assertEqual(card["tag"], "OFFLINE // UNREACHABLE")
        self.assertEqual(card["alert"]["title"], "[ERR // SERVER_UNREACHABLE]")
        # The entry did go to the server, and the server was forgotten for automatic entry.
        self.assertIn("/", gateway.paths())
        self.assertIsNone(self.storage(client, AUTOCONNECT_KEY))
        return card

    def assert_next_start_offers_the_choice(self, client, gateway):
        self.set_health(gateway, "ok")
        gateway.clear_requests()
        client.driver.get(harness.LAUNCHER_URL)
        self.wait_for_pane(client, "readyPane", "ready pane at the next start")
        harness.wait_until(lambda: False, timeout=2.0)
        self.assertEqual(self.card(client)["panes"], ["readyPane"])
        self.assertNotIn("/", gateway.paths())

    def test_entry_from_the_ready_pane_ends_on_the_offline_state(self):
        # Fails when a server that went down leaves the window on the engine's error page, or when
        # the direct entry's saved server sends the next start straight back to it.
        gateway = self.start_gateway(PRIMARY_PORT)
        client = self.start_client()
        self.wait_for_pane(client, "readyPane", "ready pane before the server goes down")
        self.set_health(gateway, "down")
        self.click(client, "directWebviewBtn")
        self.assert_offline_launcher(client, gateway, "offline launcher after the failed entry")
        self.screenshot(client, "dead-server-offline")
        self.assert_next_start_offers_the_choice(client, gateway)

    def test_automatic_entry_at_start_ends_on_the_offline_state_and_does_not_loop(self):
        # Fails when the automatic entry of a saved server that died ends on the error page, or
        # enters it again by itself.
        # No release in the health reply: the launcher reads the catalogue (held 2 s) before it
        # enters, and the server dies meanwhile, after its health answer.
        gateway = self.start_gateway(PRIMARY_PORT, "--no-latest-release", "--release-delay-ms", "2000")
        client = self.start_client()
        self.wait_for_pane(client, "readyPane", "first start")
        client.script("localStorage.setItem(arguments[0], arguments[1]);", AUTOCONNECT_KEY, PRIMARY)
        gateway.clear_requests()
        client.driver.get(harness.LAUNCHER_URL)
        self.assertTrue(harness.wait_until(lambda: "/downloads/api/releases" in gateway.paths(), timeout=SETTLE_S),
                        gateway.paths())
        self.set_health(gateway, "down")
        self.assert_offline_launcher(client, gateway, "offline launcher after the failed automatic entry")
        self.assert_next_start_offers_the_choice(client, gateway)


if __name__ == "__main__":
    harness.main()
