#!/usr/bin/env python3
"""The window's navigations pass the guard: reserved paths, download pages, the product scheme."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class Navigation(harness.RemoteTestCase):
    def setUp(self):
        self.page = self.remote.origin + "/page"
        self.client.driver.get(self.page)
        self.assertEqual(self.client.driver.current_url, self.page)

    def navigate_from_page(self, address):
        # The page navigates itself, as the remote application does; WebDriver only starts it.
        self.client.script("setTimeout(() => { location.href = arguments[0]; }, 0);", address)

    def test_reserved_launcher_paths_load_launcher_routes(self):
        # Fails when the guard's decision or its deferred launcher navigation is not wired up.
        cases = [
            ("/__kiln_launcher?logged_out=1", "index.html?logged_out=1"),
            ("/__kiln_launcher", "index.html?reconnect=1"),
            ("/__app_auto_update?force=1", "index.html?auto_update=1&force=1"),
        ]
        for path, route in cases:
            with self.subTest(path=path):
                self.client.driver.get(self.page)
                self.navigate_from_page(self.remote.origin + path)
                self.assertTrue(self.client.wait_for_url(harness.LAUNCHER_ORIGIN + "/" + route),
                                self.client.driver.current_url)
                self.assertNotIn(path, self.remote.paths())

    def test_download_pages_open_in_the_browser_and_the_window_stays(self):
        # Fails when a download page loads in the window instead of the system browser.
        address = self.remote.origin + "/downloads/client.zip?channel=stable#top"
        self.navigate_from_page(address)
        self.assertTrue(harness.wait_until(lambda: address in self.profile.opened_urls()),
                        self.profile.opened_urls())
        self.assertEqual(self.client.driver.current_url, self.page)
        self.assertFalse(any(p.startswith("/downloads") for p in self.remote.paths()))

    def test_external_open_path_opens_its_url_item(self):
        # Fails when the reserved open path is loaded or its decoded url item is not opened.
        self.navigate_from_page(self.remote.origin + "/__app_open_external?url=https%3A%2F%2Fexample.test%2Fdocs")
        self.assertTrue(harness.wait_until(lambda: "https://example.test/docs" in self.profile.opened_urls()),
                        self.profile.opened_urls())
        self.assertEqual(self.client.driver.current_url, self.page)

    def test_product_scheme_is_blocked(self):
        # Fails when the product's own link scheme navigates the window or reaches a handler.
        before = self.profile.opened_urls()
        self.navigate_from_page("moonharbor://open/anything")
        harness.wait_until(lambda: False, 0.5)
        self.assertEqual(self.client.driver.current_url, self.page)
        self.assertEqual(self.profile.opened_urls(), before)


if __name__ == "__main__":
    harness.main()
