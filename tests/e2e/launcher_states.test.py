#!/usr/bin/env python3
"""What the launcher shows after racing the real development gateways on the official ports."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from launcher_support import FALLBACK, FALLBACK_PORT, PRIMARY, PRIMARY_PORT, LauncherTestCase  # noqa: E402


class LauncherStates(LauncherTestCase):
    def test_both_gateways_healthy_primary_goes_online(self):
        # Fails when a healthy primary does not win the race or the ready pane is not offered.
        primary = self.start_gateway(PRIMARY_PORT)
        self.start_gateway(FALLBACK_PORT)
        client = self.start_client()
        card = self.wait_for_pane(client, "readyPane", "ready pane")
        self.assertEqual(card["url"], harness.LAUNCHER_URL)
        self.assertEqual(card["tag"], "GATEWAY // ONLINE")
        self.assertEqual(card["dot"], "pulse-dot ok")
        self.assertEqual(card["server"], PRIMARY)
        self.assertEqual(card["gateway"], "ONLINE (AES-256-GCM)")
        self.assertEqual(card["core"], "READY")
        self.assertIsNone(card["alert"])
        self.assertEqual(self.storage(client, "qm_kiln_healthy_server_v1"), PRIMARY)
        self.assertIn("/gateway/health", primary.paths())
        # The background release check reaches the gateway: no rule of the window stops the page's
        # own requests under /downloads/.
        self.assertTrue(harness.wait_until(lambda: "/downloads/api/releases" in primary.paths(), timeout=10.0),
                        "the release catalogue was never requested: %s" % primary.paths())
        self.screenshot(client, "launcher-ready")

    def test_primary_stopped_backup_wins_with_its_alert(self):
        # Fails when the failover race does not reach the fallback or does not tell the user so.
        fallback = self.start_gateway(FALLBACK_PORT)
        client = self.start_client()
        card = self.wait_for_pane(client, "readyPane", "ready pane through the backup")
        self.assertEqual(card["tag"], "BACKUP // ONLINE")
        self.assertEqual(card["dot"], "pulse-dot ok")
        self.assertEqual(card["server"], FALLBACK)
        self.assertEqual(card["gateway"], "ONLINE (BACKUP FAILOVER)")
        self.assertEqual(card["alert"], {
            "title": "[DỰ PHÒNG TỰ ĐỘNG]",
            "body": "Không kết nối được tên miền chính (%s). Ứng dụng đã tự động chuyển sang máy chủ dự phòng"
                    " chính thức: %s" % (PRIMARY, FALLBACK),
            "style": "alert-box info"})
        self.assertEqual(self.storage(client, "qm_kiln_healthy_server_v1"), FALLBACK)
        self.assertIn("/gateway/health", fallback.paths())
        self.screenshot(client, "launcher-backup")

    def test_both_stopped_offline_then_retry_finds_the_backup(self):
        # Fails when an unreachable deployment is not reported with every origin tried, or when
        # the retry button does not run a fresh check once a gateway is back.
        client = self.start_client()
        card = self.wait_for_pane(client, "offlinePane", "offline pane")
        self.assertEqual(card["tag"], "OFFLINE // UNREACHABLE")
        self.assertEqual(card["dot"], "pulse-dot err")
        self.assertEqual(card["server"], PRIMARY)
        self.assertEqual(card["gateway"], "UNREACHABLE")
        self.assertEqual(card["core"], "OFFLINE")
        self.assertEqual(card["alert"], {
            "title": "[ERR // SERVER_UNREACHABLE]",
            "body": "Không thể kết nối tới hệ thống máy chủ chính thức (%s và %s). Vui lòng kiểm tra kết nối mạng"
                    " rồi nhấn \"Thử kết nối lại\"." % (PRIMARY, FALLBACK),
            "style": "alert-box"})
        self.screenshot(client, "launcher-offline")

        self.start_gateway(FALLBACK_PORT)
        self.click(client, "retryConnectBtn")
        card = self.wait_for_pane(client, "readyPane", "ready pane after the retry")
        self.assertEqual(card["tag"], "BACKUP // ONLINE")
        self.assertEqual(card["alert"]["title"], "[DỰ PHÒNG TỰ ĐỘNG]")


if __name__ == "__main__":
    harness.main()
