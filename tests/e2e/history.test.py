#!/usr/bin/env python3
"""No way back past the launcher: once a launcher route has started (a sign-out, the forced-update
lock), no page of the remote application shown before it comes back, by a page's history.back(),
history.go() or the web view's own Back (what the driver's Back asks for), while the remote
application's own history between its pages still works. WebKitGTK binds no key or mouse button to
Back, and the shell keeps its swipe gestures off."""
import os
import sys

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from launcher_support import PRIMARY, PRIMARY_PORT, SETTLE_S, LauncherTestCase  # noqa: E402



class History(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.gateway = self.start_gateway(PRIMARY_PORT)
        self.client = self.start_client()
        self.entry = self.enter_remote_directly(self.client)

    def web_view_back(self):
        try:
            self.client.driver.back()
        except TimeoutException:
            pass  # a refused move never loads: the driver waits out its page-load limit

    def ways_back(self):
        return (("history.back()", lambda: self.client.script("history.back();")),
                ("history.go(-2)", lambda: self.client.script("history.go(-2);")),
                ("the web view's Back", self.web_view_back))

    def assert_stays_on(self, pane, url):
        for name, go_back in self.ways_back():
            self.gateway.clear_requests()
            go_back()
            # A refused move leaves nothing to wait for: give an allowed one the time to show.
            harness.wait_until(lambda: False, timeout=1.5)
            card = self.card(self.client)
            self.assertEqual((card["url"], card["panes"]), (url, [pane]), name)
            self.assertNotIn("/", self.gateway.paths(), name)

    def test_the_remote_applications_own_history_still_works(self):
        # Fails when the ways back tried below do nothing anyway, so their refusal proves nothing,
        # or when the history between the remote application's own pages is refused too.
        second = self.entry + "&page=2"
        for name, go_back in self.ways_back():
            if name == "history.go(-2)":
                continue  # one page back is all there is here
            self.client.driver.get(second)
            self.wait_for_url(self.client, lambda url: url == second, "the second remote page")
            go_back()
            self.wait_for_url(self.client, lambda url: url == self.entry, "back to the first page by " + name)
            WebDriverWait(self.client.driver, SETTLE_S, poll_frequency=0.1).until(
                lambda d: d.find_elements(By.ID, "signedInAs"))

    def test_no_remote_page_comes_back_after_sign_out(self):
        # Fails when Back after a sign-out shows the signed-in page again.
        self.click(self.client, "signOutBtn")
        signed_out = harness.LAUNCHER_ORIGIN + "/index.html?logged_out=1"
        self.wait_for_pane(self.client, "readyPane", "signed-out launcher")
        self.assertEqual(self.card(self.client)["url"], signed_out)
        self.assert_stays_on("readyPane", signed_out)

    def test_no_remote_page_comes_back_after_the_lock(self):
        # Fails when Back leaves the forced-update lock for the remote application.
        self.gateway._call("POST", "/__dev/config", {"releaseVersion": "9.9.9", "releaseForce": True})
        self.click(self.client, "reconnectBtn")
        locked = harness.LAUNCHER_ORIGIN + "/index.html?reconnect=1"
        card = self.wait_for_pane(self.client, "forceUpdatePane", "forced-update lock")
        self.assertEqual(card["url"], locked)
        self.assertEqual(card["tag"], "UPDATE // REQUIRED")
        self.assert_stays_on("forceUpdatePane", locked)


if __name__ == "__main__":
    harness.main()
