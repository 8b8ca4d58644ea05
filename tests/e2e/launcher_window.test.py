#!/usr/bin/env python3
"""The client opens one window on the embedded launcher, served under the content policy."""
import os
import sys

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class LauncherWindow(harness.ClientTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.gateway = cls.serve("127.0.0.1")
        # Loopback too, but 127.0.0.2 is neither "localhost" nor 127.0.0.1: outside connect-src.
        cls.outsider = cls.serve("127.0.0.2")
        cls.framer = cls.serve("127.0.0.1")
        cls.framer.routes["/framer"] = lambda handler: handler.answer(
            200, "<!doctype html><title>framer</title><iframe id=frame src='%s'></iframe>" % harness.LAUNCHER_URL,
            "text/html; charset=utf-8")
        cls.client = cls.start_client()

    def test_one_window_of_the_entry_size_on_the_launcher(self):
        # Fails when the window is not built from the first window entry or opens elsewhere.
        driver = self.client.driver
        self.assertEqual(len(driver.window_handles), 1)
        self.assertEqual(driver.current_url, harness.LAUNCHER_URL)
        self.assertEqual(driver.title, "Moonharbor")
        inner = self.client.script("return [window.innerWidth, window.innerHeight];")
        self.assertEqual(inner, [1280, 840])

    def test_window_is_centred_and_keeps_its_minimum_size(self):
        # Fails when the entry's centring or its minimum size is not applied to the window.
        driver = self.client.driver
        position = driver.get_window_position()
        self.assertEqual((position["x"], position["y"]), ((1600 - 1280) // 2, (1000 - 840) // 2))
        try:
            driver.set_window_size(200, 200)
            harness.wait_until(lambda: self.client.script("return window.innerWidth;") != 1280, 2.0)
            inner = self.client.script("return [window.innerWidth, window.innerHeight];")
            self.assertEqual(inner, [360, 560])
        finally:
            driver.set_window_size(1280, 840)
            harness.wait_until(lambda: self.client.script("return window.innerWidth;") == 1280, 2.0)

    def test_launcher_documents_carry_their_headers(self):
        # Fails when the scheme handler drops Content-Type or the content policy of HTML documents.
        result = self.client.async_script(
            "settle(fetch('/index.html').then((r) => ({status: r.status, type: r.headers.get('content-type'),"
            " csp: r.headers.get('content-security-policy')})));")
        self.assertTrue(result["ok"], result)
        value = result["value"]
        self.assertEqual(value["status"], 200)
        self.assertTrue(value["type"].startswith("text/html"), value)
        self.assertIn("connect-src", value["csp"])
        self.assertIn("object-src 'none'", value["csp"])
        self.assertTrue(value["csp"].endswith("; frame-ancestors 'none'"), value["csp"])

    def test_launcher_is_a_secure_context(self):
        # Fails when the launcher scheme is not registered as secure: sign-in needs crypto.subtle.
        self.assertTrue(self.client.script("return window.isSecureContext && !!crypto.subtle;"))

    def test_loopback_gateway_is_reached_with_the_launcher_origin(self):
        # Fails when CORS from the launcher scheme or the loopback allowance of connect-src breaks.
        result = self.client.async_script(
            "settle(fetch(arguments[0] + '/gateway/health', {cache: 'no-store'}).then((r) => r.json()));",
            self.gateway.origin)
        self.assertTrue(result["ok"], result)
        self.assertEqual(result["value"], {"gateway": "ok", "ok": True})
        origins = [headers.get("Origin") for method, path, headers in self.gateway.requests
                   if path.startswith("/gateway/health") and method == "GET"]
        self.assertIn(harness.LAUNCHER_ORIGIN, origins)

    def test_fetch_outside_connect_src_is_refused_before_any_request(self):
        # Fails when the content policy is not enforced on the launcher document.
        result = self.client.async_script(
            "const seen = [];"
            "document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));"
            "fetch(arguments[0] + '/probe', {cache: 'no-store'}).then(() => done({fetched: true, seen}),"
            " () => setTimeout(() => done({fetched: false, seen}), 50));",
            self.outsider.origin)
        self.assertFalse(result["fetched"], result)
        self.assertIn("connect-src", result["seen"])
        self.assertEqual(self.outsider.paths(), [])


    def test_no_page_can_frame_the_launcher(self):
        # Fails when a page can show the launcher inside a frame of its own (WebKitGTK does not
        # apply the policy's frame-ancestors to the shell's scheme, so the shell refuses it).
        driver = self.client.driver
        driver.get(self.framer.origin + "/framer")
        self.assertTrue(harness.wait_until(lambda: self.client.script("return document.readyState;") == "complete", 5.0))
        driver.switch_to.frame(driver.find_element(By.ID, "frame"))
        try:
            shown = harness.wait_until(lambda: self.client.script("return location.href;") == harness.LAUNCHER_URL, 2.0)
            self.assertFalse(shown, "the launcher loaded inside the frame")
            self.assertIsNone(self.client.script("return document.getElementById('statusTagText');"))
        finally:
            driver.switch_to.default_content()
            driver.get(harness.LAUNCHER_URL)


if __name__ == "__main__":
    harness.main()
