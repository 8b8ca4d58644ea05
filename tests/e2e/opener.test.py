#!/usr/bin/env python3
"""What the client opens in the system browser, observed through the recorder GIO launches."""
import os
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ADD_LINK = (
    "const a = document.createElement('a'); a.id = arguments[0]; a.href = arguments[1];"
    "if (arguments[2]) a.target = arguments[2]; a.textContent = 'link ' + arguments[0];"
    "a.style = 'position:fixed;left:10px;top:' + (10 + 30 * document.querySelectorAll('a[id]').length) +"
    " 'px;z-index:99999;background:#fff;color:#000;padding:4px';"
    "document.body.appendChild(a);")


class Opener(harness.RemoteTestCase):
    def setUp(self):
        self.return_to_launcher()

    def wait_opened(self, url):
        return harness.wait_until(lambda: url in self.profile.opened_urls(), 5.0)

    def test_launcher_opens_web_mail_and_phone_addresses(self):
        # Fails when openUrl does not reach the default handler, or reaches it outside its scope.
        for url in ("https://example.test/open-url", "mailto:team@example.test", "tel:+84123456"):
            with self.subTest(url=url):
                result = self.client.async_script("settle(window.moonharbor.openUrl(arguments[0]));", url)
                self.assertEqual(result, {"ok": True, "value": None})
                self.assertTrue(self.wait_opened(url), self.profile.opened_urls())
        result = self.client.async_script("settle(window.moonharbor.openUrl('ftp://example.test/x'));")
        self.assertEqual(result, {"ok": False, "error": "Not allowed to open URL ftp://example.test/x"})

    def test_open_system_browser_opens_the_trimmed_address(self):
        # Fails when the command's opener is not GIO's default handler for web addresses.
        result = self.client.async_script(
            "settle(window.moonharbor.invoke('open_system_browser', {url: '  https://example.test/signin?x=1\\n'}));")
        self.assertEqual(result, {"ok": True, "value": None})
        self.assertTrue(self.wait_opened("https://example.test/signin?x=1"), self.profile.opened_urls())

    def test_link_clicks_that_ask_for_a_new_window_go_to_the_browser(self):
        # Fails when the link-click script misses qualifying clicks or takes ordinary ones.
        driver = self.client.driver
        self.client.script(ADD_LINK, "blank", "https://example.test/blank-target", "_blank")
        self.client.script(ADD_LINK, "ctrl", "https://example.test/ctrl-click", "")
        self.client.script(ADD_LINK, "plain", "mh-launcher://localhost/index.html?plain=1", "")
        self.client.script(
            "document.getElementById('ctrl').addEventListener('click', (e) => { window.__ctrlPrevented ="
            " e.defaultPrevented; });")

        driver.find_element(By.ID, "blank").click()
        self.assertTrue(self.wait_opened("https://example.test/blank-target"), self.profile.opened_urls())

        ActionChains(driver).key_down(Keys.CONTROL).click(driver.find_element(By.ID, "ctrl")).key_up(
            Keys.CONTROL).perform()
        self.assertTrue(self.wait_opened("https://example.test/ctrl-click"), self.profile.opened_urls())
        self.assertEqual(driver.current_url, harness.LAUNCHER_URL)

        driver.find_element(By.ID, "plain").click()
        self.assertTrue(self.client.wait_for_url("mh-launcher://localhost/index.html?plain=1"))
        self.assertNotIn("mh-launcher://localhost/index.html?plain=1", self.profile.opened_urls())

    def test_only_the_users_own_clicks_on_links_of_real_length_reach_the_browser(self):
        # Fails when a page's synthetic click, or a link longer than any real one (32 Ki
        # characters), reaches the system browser through the link-click script.
        driver = self.client.driver
        long_url = "https://example.test/long?" + "x" * (32 * 1024)
        longest_url = "https://example.test/longest?" + "x" * (32 * 1024 - len("https://example.test/longest?"))
        before = len(self.profile.opened_urls())
        self.client.script(ADD_LINK, "synthetic", "https://example.test/synthetic", "_blank")
        self.client.script(ADD_LINK, "long", long_url, "_blank")
        self.client.script(ADD_LINK, "longest", longest_url, "_blank")
        self.client.script("document.getElementById('synthetic').click();"
                           "document.getElementById('synthetic').dispatchEvent(new MouseEvent('click', {bubbles: true}));")
        driver.find_element(By.ID, "long").click()
        driver.find_element(By.ID, "longest").click()
        # Once the longest real link is opened, the clicks before it have had their turn.
        opened = lambda: [url[:60] for url in self.profile.opened_urls()[before:]]  # noqa: E731 (long ones cut short)
        self.assertTrue(self.wait_opened(longest_url), opened())
        self.assertEqual(opened(), [longest_url[:60]])
        self.assertEqual(driver.current_url, harness.LAUNCHER_URL)

    def test_link_clicks_on_another_origin_are_cancelled_and_open_nothing(self):
        # Fails when a remote page can reach the system browser through the link-click script.
        driver = self.client.driver
        driver.get(self.remote.origin + "/page")
        before = self.profile.opened_urls()
        ActionChains(driver).key_down(Keys.CONTROL).click(driver.find_element(By.ID, "link")).key_up(
            Keys.CONTROL).perform()
        harness.wait_until(lambda: False, 0.5)
        self.assertEqual(self.profile.opened_urls(), before)
        self.assertEqual(driver.current_url, self.remote.origin + "/page")


if __name__ == "__main__":
    harness.main()
