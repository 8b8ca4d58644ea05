#!/usr/bin/env python3
"""A test build's web view trusts MOONHARBOR_TEST_CA_FILE as a certificate authority, as its HTTP
client does: the launcher reaches a loopback HTTPS gateway whose certificate that authority
signed, and the window loads its pages, while a certificate the authority did not sign is
refused. Uses the self-update clients, whose official origin is such a gateway."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

ONLINE = "GATEWAY // ONLINE"
OFFLINE = "OFFLINE // UNREACHABLE"


def setUpModule():
    harness.require_tools(None)
    support.require_update_builds()


class TestAuthority(harness.ClientTestCase):
    def status(self, client):
        return client.script("const e = document.getElementById('statusTagText'); return e && e.textContent.trim();")

    def test_the_web_view_trusts_what_the_authority_signed_and_nothing_else(self):
        # Fails when the web view takes the authority's file as one certificate (a gateway
        # certificate it signed is then refused), or trusts a certificate nobody it knows signed.
        cases = [
            # (case, the gateway's certificate and key, what this test trusts for it, reached)
            ("a certificate the authority signed", support.CERTIFICATE, support.CERTIFICATE_KEY, support.AUTHORITY,
             True),
            ("a certificate of another signer", support.STRANGER, support.STRANGER_KEY, support.STRANGER, False),
        ]
        folder = tempfile.mkdtemp(prefix="gateway-", dir=self.profile.root)
        for case, certificate, key, trusted, reached in cases:
            with self.subTest(case):
                gateway = support.Gateway(folder, certificate=certificate, key=key, trusted=trusted)
                try:
                    client = self.start_client(support.client_binary(support.OLD_VERSION))
                    # The launcher's own probes: the first one already decides.
                    expected = ONLINE if reached else OFFLINE
                    self.assertTrue(harness.wait_until(lambda: self.status(client) == expected, 15.0),
                                    (self.status(client), gateway.log()[-2000:]))
                    probes = [r for r in gateway.requests() if r["path"] == "/gateway/health"]
                    self.assertEqual(bool(probes), reached, probes)

                    # A page of the gateway in the window, under a name the launcher never probed.
                    address = "https://127.0.0.1:%d/?app_client=1" % support.PORT
                    client.script("location.replace(arguments[0]);", address)
                    shown = harness.wait_until(lambda: client.script(
                        "return !!document.getElementById('appClient');"), 10.0)
                    self.assertEqual(bool(shown), reached, client.driver.current_url)
                finally:
                    for started in list(self.clients):
                        self.stop_client(started)
                    gateway.stop()


if __name__ == "__main__":
    harness.main()
