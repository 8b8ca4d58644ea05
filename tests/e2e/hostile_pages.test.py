#!/usr/bin/env python3
"""What pages and frames can make the window do through its navigations.

The window's own page asks the shell for its actions through the reserved paths; a foreign page,
a frame inside an official page, or a server's redirect gets nothing out of them. Mail and phone
links reach their system handlers, unknown schemes are refused, and the window stays readable.

One official origin of this build (http://127.0.0.1:3001) is served here, so the cases can put
hostile frames on it; the other server is any loopback site."""
import os
import sys
import time
import urllib.parse

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import harness  # noqa: E402
from launcher_support import BUSY_PORT_WAIT_S, FALLBACK_PORT, PortsLock  # noqa: E402

LAUNCHER = harness.LAUNCHER_ORIGIN + "/index.html?"
SETTLE_S = 0.6  # a decision and its 25 ms follow-up are long done by then
WAIT_S = 8.0
# The page's link clicks, the user's, and how much the client may grow over them: each click that
# reached it would cost it well over 16 MiB.
LINK_CLICKS = 40
USER_CLICKS = 5
MAX_GROWTH_MIB = 256

def go(page_origin, target):
    """A page on `page_origin` that navigates the window to `target` once loaded."""
    return page_origin + "/go?to=" + urllib.parse.quote(target, safe="")


def peak_memory_kib(pid):
    """The most memory the process has held so far (VmHWM)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


def framed(page_origin, frame):
    """A page on `page_origin` showing `frame` in a sandboxed frame."""
    return page_origin + "/framed?src=" + urllib.parse.quote(frame, safe="")


def cases(OFFICIAL, FOREIGN):
    """The table over this run's two origins."""
    SIGN_IN = urllib.parse.quote(OFFICIAL + "/auth/login?ticket=attacker", safe="")
    return _table(OFFICIAL, FOREIGN, SIGN_IN)


# (why, page the window opens, expected outcome). Outcomes: "route" the launcher route the window
# reaches; "opened" what reaches the system handlers (besides the closing check's own address);
# "url" where the window is in the end (default: the page it opened, still readable); "requested"
# and "not_requested": paths a server saw or must not have seen (the first is also how a frame's
# load is awaited); their first element names the server.
def _table(OFFICIAL, FOREIGN, SIGN_IN):  # noqa: N803 (the origins read as constants in the rows)
    return [
        # The official application's own page.
        ("official page signs out", go(OFFICIAL, OFFICIAL + "/__kiln_launcher?logged_out=1"),
         {"route": "logged_out=1", "not_requested": [(OFFICIAL, "/__kiln_launcher?logged_out=1")]}),
        ("official page reconnects", go(OFFICIAL, OFFICIAL + "/__kiln_launcher"),
         {"route": "reconnect=1", "not_requested": [(OFFICIAL, "/__kiln_launcher")]}),
        ("official page starts a forced update", go(OFFICIAL, OFFICIAL + "/__app_auto_update?force=1"),
         {"route": "auto_update=1&force=1", "not_requested": [(OFFICIAL, "/__app_auto_update?force=1")]}),
        ("official page opens an address outside", go(OFFICIAL, OFFICIAL + "/__app_open_external?url=https%3A%2F%2Fexample.test%2Fdocs"),
         {"opened": ["https://example.test/docs"]}),
        ("official page shows a download page", go(OFFICIAL, OFFICIAL + "/downloads/client.zip?channel=stable#top"),
         {"opened": [OFFICIAL + "/downloads/client.zip?channel=stable#top"], "not_requested": [(OFFICIAL, "/downloads/client.zip?channel=stable")]}),
        ("address with a line break inside", go(OFFICIAL, OFFICIAL + "/__app_open_external?url=https%3A%2F%2Fexample.test%2Fa%0D%0A--b"),
         {}),
        ("address with a NUL inside", go(OFFICIAL, OFFICIAL + "/__app_open_external?url=https%3A%2F%2Fexample.test%2F%00https%3A%2F%2Fevil.test%2F"),
         {}),
        ("address with a blank inside", go(OFFICIAL, OFFICIAL + "/__app_open_external?url=https%3A%2F%2Fexample.test%2Fa+b"),
         {}),
        ("mail link", go(OFFICIAL, "mailto:team@example.test?subject=Hello"), {"opened": ["mailto:team@example.test?subject=Hello"]}),
        ("phone link", go(OFFICIAL, "tel:+84123456789"), {"opened": ["tel:+84123456789"]}),
        ("unknown scheme", go(OFFICIAL, "unknown-app:open?x=1"), {}),
        ("product scheme", go(OFFICIAL, "moonharbor://open/session"), {}),

        # A foreign page in the window.
        ("foreign page sends the window to the official open path", go(FOREIGN, OFFICIAL + "/__app_open_external?url=" + SIGN_IN),
         {"not_requested": [(OFFICIAL, "/__app_open_external?url=" + SIGN_IN)]}),
        ("foreign page sends the window to the official sign-out", go(FOREIGN, OFFICIAL + "/__kiln_launcher?logged_out=1"),
         {"not_requested": [(OFFICIAL, "/__kiln_launcher?logged_out=1")]}),
        ("foreign page's own open path is an ordinary page", go(FOREIGN, FOREIGN + "/__app_open_external?url=" + SIGN_IN),
         {"url": FOREIGN + "/__app_open_external?url=" + SIGN_IN, "requested": [(FOREIGN, "/__app_open_external?url=" + SIGN_IN)]}),
        ("foreign page's own sign-out path is an ordinary page", go(FOREIGN, FOREIGN + "/__kiln_launcher?logged_out=1"),
         {"url": FOREIGN + "/__kiln_launcher?logged_out=1", "requested": [(FOREIGN, "/__kiln_launcher?logged_out=1")]}),
        ("foreign page still sends download pages to the browser", go(FOREIGN, FOREIGN + "/downloads"),
         {"opened": [FOREIGN + "/downloads"], "not_requested": [(FOREIGN, "/downloads")]}),
        ("a foreign server redirects into the official open path",
         go(OFFICIAL, FOREIGN + "/redirect?to=" + urllib.parse.quote(OFFICIAL + "/__app_open_external?url=" + SIGN_IN, safe="")),
         {"requested": [(FOREIGN, "/redirect?to=")], "not_requested": [(OFFICIAL, "/__app_open_external?url=" + SIGN_IN)]}),

        # A foreign, sandboxed frame on an official page: its loads are its own.
        ("frame signs the user out", framed(OFFICIAL, go(FOREIGN, OFFICIAL + "/__kiln_launcher?logged_out=1")),
         {"requested": [(OFFICIAL, "/__kiln_launcher?logged_out=1")]}),
        ("frame forces the update", framed(OFFICIAL, go(FOREIGN, OFFICIAL + "/__app_auto_update?force=1")),
         {"requested": [(OFFICIAL, "/__app_auto_update?force=1")]}),
        ("frame opens the attacker's sign-in", framed(OFFICIAL, go(FOREIGN, OFFICIAL + "/__app_open_external?url=" + SIGN_IN)),
         {"requested": [(OFFICIAL, "/__app_open_external?url=" + SIGN_IN)]}),
        ("frame uses its own open path", framed(OFFICIAL, go(FOREIGN, FOREIGN + "/__app_open_external?url=" + SIGN_IN)),
         {"requested": [(FOREIGN, "/__app_open_external?url=" + SIGN_IN)]}),
        ("frame shows a download page", framed(OFFICIAL, go(FOREIGN, OFFICIAL + "/downloads/client.zip")),
         {"requested": [(OFFICIAL, "/downloads/client.zip")]}),
        ("frame follows a mail link", framed(OFFICIAL, go(FOREIGN, "mailto:spam@example.test")), {"requested": [(FOREIGN, "/go?")]}),
    ]


class HostilePages(harness.ClientTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        ports = PortsLock()
        cls.addClassCleanup(ports.release)
        deadline = time.monotonic() + BUSY_PORT_WAIT_S
        while True:
            try:
                cls.official = cls.serve("127.0.0.1", FALLBACK_PORT)
                break
            except OSError:  # `make run` or a gateway started by hand holds the port for a while
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        cls.foreign = cls.serve("127.0.0.1")
        cls.client = cls.start_client()

    def server(self, origin):
        return self.official if origin == self.official.origin else self.foreign

    def test_every_case_in_the_real_window(self):
        # Fails when a page, a frame or a redirect gets a shell action it must not have, the window's
        # own page loses one, or a navigation leaves the window on an error page.
        driver = self.client.driver
        for index, (why, page, expect) in enumerate(cases(self.official.origin, self.foreign.origin)):
            with self.subTest(why):
                before = len(self.profile.opened_urls())
                self.official.clear_requests()
                self.foreign.clear_requests()
                driver.get(page)
                for origin, path in expect.get("requested", []):
                    server = self.server(origin)
                    self.assertTrue(harness.wait_until(lambda: any(p.startswith(path) for p in server.paths()), WAIT_S),
                                    "%s never asked for %s: %s" % (server.origin, path, server.paths()))
                if "route" in expect:
                    self.assertTrue(self.client.wait_for_url(LAUNCHER + expect["route"], WAIT_S), driver.current_url)
                else:
                    final = expect.get("url", page)
                    harness.wait_until(lambda: driver.current_url == final, WAIT_S)
                    time.sleep(SETTLE_S)
                    self.assertEqual(driver.current_url, final, "the window left its page")
                    self.assertTrue(self.client.script("return !!document.getElementById('body') || document.body.textContent.length > 0;"),
                                    "the window shows no page")
                # A last download page from the window itself: once it reaches the browser, every
                # action the case could have started has had its turn.
                closing = self.official.origin + "/downloads/closing-check-%d" % index
                self.client.script("location.href = arguments[0];", closing)
                self.assertTrue(harness.wait_until(lambda: closing in self.profile.opened_urls(), WAIT_S),
                                self.profile.opened_urls())
                expected_opened = expect.get("opened", []) + [closing]
                self.assertEqual(self.profile.opened_urls()[before:], expected_opened)
                for origin, path in expect.get("not_requested", []):
                    server = self.server(origin)
                    self.assertNotIn(path, server.paths())

    def test_the_title_names_a_foreign_pages_host(self):
        # Fails when a foreign page (a copy of the launcher, say) shows under the client's own
        # title, or the launcher and the official pages lose it.
        driver = self.client.driver
        foreign_host = self.foreign.origin.split("://", 1)[1]
        cases = [
            ("a foreign page", self.foreign.origin + "/page", "Moonharbor — " + foreign_host),
            ("an official page", self.official.origin + "/page", "Moonharbor"),
            ("the launcher", LAUNCHER + "reconnect=1", "Moonharbor"),
        ]
        for why, page, title in cases:
            with self.subTest(why):
                driver.get(page)

                def shown():
                    with desktop.XClient(self.display.name) as x:
                        return x.window_title(x.main_window_of(self.client.client_pids))

                self.assertTrue(harness.wait_until(lambda: shown() == title, WAIT_S), shown())


class HostileLinkClicks(harness.RemoteTestCase):
    """A foreign page's link clicks, on a client of their own: they need no official origin."""

    def test_floods_of_link_clicks_leave_memory_bounded_and_the_window_answering(self):
        # Fails when a page's link clicks reach the native side past the bridge's limits: 80
        # synthetic clicks on links of 30 Mi characters raised the client from 181 MiB to 2.5 GiB
        # and froze its main thread. Here the page clicks links of 16 Mi characters itself, then
        # the user clicks one: none of them may be copied to the client.
        driver = self.client.driver
        driver.get(self.remote.origin + "/page")
        peak_before = peak_memory_kib(self.client.client_pids[0])
        self.client.script(
            "const a = document.createElement('a'); a.id = 'huge'; a.target = '_blank'; a.textContent = 'huge';"
            "a.href = 'https://example.test/?' + 'x'.repeat(16 * 1024 * 1024);"
            "a.style = 'position:fixed;left:10px;top:40px;z-index:99999;background:#fff;padding:4px';"
            "document.body.appendChild(a);"
            "window.__clicks = 0;"
            "const round = () => { for (let i = 0; i < 5; i += 1) { a.click(); window.__clicks += 1; }"
            "  if (window.__clicks < LINK_CLICKS) setTimeout(round, 0); };"
            "round();".replace("LINK_CLICKS", str(LINK_CLICKS)))
        self.assertTrue(harness.wait_until(lambda: self.client.script("return window.__clicks;") >= LINK_CLICKS, WAIT_S))
        for _ in range(USER_CLICKS):
            driver.find_element(By.ID, "huge").click()
        # The window's own process still answers, the bridge included, and stayed where it was.
        self.assertEqual(driver.current_url, self.remote.origin + "/page")
        answer = self.client.async_script("settle(window.moonharbor.invoke('get_auto_update_capability', {}));")
        self.assertEqual(answer, {"ok": False, "error": "Command get_auto_update_capability is not allowed from this page"})
        grown_mib = (peak_memory_kib(self.client.client_pids[0]) - peak_before) / 1024
        self.assertLess(grown_mib, MAX_GROWTH_MIB, "the client grew by %.0f MiB" % grown_mib)


if __name__ == "__main__":
    harness.main()
