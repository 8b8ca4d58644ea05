#!/usr/bin/env python3
"""What pages and frames can make the window do through its navigations.

The window's own page asks the shell for its actions through the reserved paths; a foreign page,
a frame inside an official page, or a server's redirect gets nothing out of them. Only the shell
and the launcher reach the launcher's routes and the official ticket consume. Hand-offs to the
system browser and the mail and phone handlers follow a real click in the window, one per click.
Unknown schemes are refused, and the window stays readable.

One official origin of this build (http://127.0.0.1:3001) is served here, so the cases can put
hostile frames on it; the other server is any loopback site."""
import ctypes
import html
import json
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
FLOOD_S = 5.0  # how long a flood page keeps asking after its one click
# The gate's time (1.5 s) and a margin. WebDriver's clicks reach the page without passing the
# window's input events, so the shell knows them only from the navigations they start; such a
# navigation within the gate's time after a hand-off counts as the same click. A test's clicks
# come at least this far apart, as a user's do.
CLICKS_APART_S = 1.7
BUNDLE_ID = "com.quillmarket.client"
BRIDGE_ADDRESS = "https://example.test/from-the-bridge"
NEEDS_ACTIVATION = "Opening another program needs the user's click or key in the window"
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


def link(page_origin, target):
    """A page on `page_origin` with the link #go to `target`, for the case to click."""
    return page_origin + "/link?to=" + urllib.parse.quote(target, safe="")


def flood(page_origin, prefix):
    """A page on `page_origin` whose button #go, once clicked, navigates the window to `prefix`
    followed by 0, 1, 2... every 20 ms for FLOOD_S."""
    return page_origin + "/flood?to=" + urllib.parse.quote(prefix, safe="")


def top_framed(page_origin, frame):
    """A page on `page_origin` showing `frame` in a frame that may navigate the window."""
    return page_origin + "/framed-top?src=" + urllib.parse.quote(frame, safe="")


def go_top(page_origin, target):
    """A page on `page_origin` that navigates the whole window to `target` once loaded."""
    return page_origin + "/go-top?to=" + urllib.parse.quote(target, safe="")


def _html(body):
    return "<!doctype html><title>hostile</title><body><p id=body>hostile page</p>%s</body>" % body


def add_hostile_routes(server):
    """The pages above, served by `server` beside the harness's own."""
    def answer(build):
        def route(handler):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
            target = query.get("to", query.get("src", [""]))[0]
            handler.answer(200, _html(build(target)), "text/html; charset=utf-8")
        return route
    server.routes["/link"] = answer(lambda to: "<a id=go href='%s'>go</a>" % html.escape(to))
    server.routes["/flood"] = answer(lambda to: (
        "<button id=go>go</button><script>document.getElementById('go').onclick = () => {"
        " let n = 0; const next = () => { location.href = %s + n++; }; next();"
        " const timer = setInterval(next, 20); setTimeout(() => clearInterval(timer), %d); };</script>"
        % (json.dumps(to), FLOOD_S * 1000)))
    # A button over the whole page that asks for the browser through the bridge, or the same ask
    # once the page has loaded ("/invoke?load=1"); the answer is written into #result.
    server.routes["/invoke"] = lambda handler: handler.answer(200, _html(
        "<p id=result></p><button id=go style='position:fixed;inset:0;width:100%%;height:100%%'>go</button>"
        "<script>const ask = () => window.moonharbor.invoke('open_system_browser', {url: %s}).then("
        " () => 'opened', (e) => String(e)).then((t) => { document.getElementById('result').textContent = t; });"
        " document.getElementById('go').onclick = ask; if (location.search.includes('load=1')) ask();</script>"
        % json.dumps(BRIDGE_ADDRESS)), "text/html; charset=utf-8")
    server.routes["/framed-top"] = answer(lambda src: (
        "<iframe id=frame sandbox='allow-scripts allow-top-navigation' src='%s'></iframe>" % html.escape(src)))
    server.routes["/go-top"] = answer(lambda to: (
        "<script>setTimeout(() => { top.location.href = %s; }, 0);</script>" % json.dumps(to)))


def cases(OFFICIAL, FOREIGN):
    """The table over this run's two origins."""
    SIGN_IN = urllib.parse.quote(OFFICIAL + "/auth/login?ticket=attacker", safe="")
    return _table(OFFICIAL, FOREIGN, SIGN_IN)


# (why, page the window opens, expected outcome). Outcomes: "click" the element the user clicks
# once the page has loaded (a real click through the display); "route" the launcher route the
# window reaches; "opened" what reaches the system handlers (besides the closing check's own
# address), or "opened_one": the one address starting with this text that does; "url" where the
# window is in the end (default: the page it opened, still readable); "requested" and
# "not_requested": paths a server saw or must not have seen (the first is also how a frame's load
# is awaited); their first element names the server; "wait_s": how long the page keeps asking.
def _table(OFFICIAL, FOREIGN, SIGN_IN):  # noqa: N803 (the origins read as constants in the rows)
    OPEN_DOCS = OFFICIAL + "/__app_open_external?url=https%3A%2F%2Fexample.test%2Fdocs"
    DOWNLOAD = OFFICIAL + "/downloads/client.zip?channel=stable#top"
    CONSUME = "/auth/ticket/consume?verifier=attacker"
    return [
        # The official application's own page.
        ("official page signs out", go(OFFICIAL, OFFICIAL + "/__kiln_launcher?logged_out=1"),
         {"route": "logged_out=1", "not_requested": [(OFFICIAL, "/__kiln_launcher?logged_out=1")]}),
        ("official page reconnects", go(OFFICIAL, OFFICIAL + "/__kiln_launcher"),
         {"route": "reconnect=1", "not_requested": [(OFFICIAL, "/__kiln_launcher")]}),
        ("official page starts a forced update", go(OFFICIAL, OFFICIAL + "/__app_auto_update?force=1"),
         {"route": "auto_update=1&force=1", "not_requested": [(OFFICIAL, "/__app_auto_update?force=1")]}),
        ("official page opens an address outside on a click", link(OFFICIAL, OPEN_DOCS),
         {"click": "go", "opened": ["https://example.test/docs"]}),
        ("official page opens an address outside without a click", go(OFFICIAL, OPEN_DOCS), {}),
        ("official page shows a download page on a click", link(OFFICIAL, DOWNLOAD),
         {"click": "go", "opened": [DOWNLOAD], "not_requested": [(OFFICIAL, "/downloads/client.zip?channel=stable")]}),
        ("official page sends a download page to the browser without a click", go(OFFICIAL, DOWNLOAD),
         {"not_requested": [(OFFICIAL, "/downloads/client.zip?channel=stable")]}),
        ("address with a line break inside", link(OFFICIAL, OFFICIAL + "/__app_open_external?url=https%3A%2F%2Fexample.test%2Fa%0D%0A--b"),
         {"click": "go"}),
        ("address with a NUL inside", link(OFFICIAL, OFFICIAL + "/__app_open_external?url=https%3A%2F%2Fexample.test%2F%00https%3A%2F%2Fevil.test%2F"),
         {"click": "go"}),
        ("address with a blank inside", link(OFFICIAL, OFFICIAL + "/__app_open_external?url=https%3A%2F%2Fexample.test%2Fa+b"),
         {"click": "go"}),
        ("mail link", link(OFFICIAL, "mailto:team@example.test?subject=Hello"),
         {"click": "go", "opened": ["mailto:team@example.test?subject=Hello"]}),
        ("phone link", link(OFFICIAL, "tel:+84123456789"), {"click": "go", "opened": ["tel:+84123456789"]}),
        ("mail address without a click", go(OFFICIAL, "mailto:team@example.test"), {}),
        ("unknown scheme", go(OFFICIAL, "unknown-app:open?x=1"), {}),
        ("product scheme", go(OFFICIAL, "moonharbor://open/session"), {}),
        ("official page loads a launcher route itself", go(OFFICIAL, LAUNCHER + "auto_update=1"), {}),
        ("official page asks the bridge for the browser on a real click", OFFICIAL + "/invoke",
         {"real_click": True, "result": "opened", "opened": [BRIDGE_ADDRESS]}),
        ("official page asks the bridge for the browser without a click", OFFICIAL + "/invoke?load=1",
         {"result": NEEDS_ACTIVATION}),
        ("official page goes to the ticket consume", go(OFFICIAL, OFFICIAL + CONSUME),
         {"not_requested": [(OFFICIAL, CONSUME)]}),

        # A foreign page in the window.
        ("foreign page sends the window to the official open path", go(FOREIGN, OFFICIAL + "/__app_open_external?url=" + SIGN_IN),
         {"not_requested": [(OFFICIAL, "/__app_open_external?url=" + SIGN_IN)]}),
        ("foreign page sends the window to the official sign-out", go(FOREIGN, OFFICIAL + "/__kiln_launcher?logged_out=1"),
         {"not_requested": [(OFFICIAL, "/__kiln_launcher?logged_out=1")]}),
        ("foreign page's own open path is an ordinary page", go(FOREIGN, FOREIGN + "/__app_open_external?url=" + SIGN_IN),
         {"url": FOREIGN + "/__app_open_external?url=" + SIGN_IN, "requested": [(FOREIGN, "/__app_open_external?url=" + SIGN_IN)]}),
        ("foreign page's own sign-out path is an ordinary page", go(FOREIGN, FOREIGN + "/__kiln_launcher?logged_out=1"),
         {"url": FOREIGN + "/__kiln_launcher?logged_out=1", "requested": [(FOREIGN, "/__kiln_launcher?logged_out=1")]}),
        ("foreign page's own download path is an ordinary page, click or not",
         link(FOREIGN, FOREIGN + "/downloads?next=" + SIGN_IN),
         {"click": "go", "url": FOREIGN + "/downloads?next=" + SIGN_IN, "requested": [(FOREIGN, "/downloads?next=")]}),
        ("a foreign server redirects into the official open path",
         go(OFFICIAL, FOREIGN + "/redirect?to=" + urllib.parse.quote(OFFICIAL + "/__app_open_external?url=" + SIGN_IN, safe="")),
         {"requested": [(FOREIGN, "/redirect?to=")], "not_requested": [(OFFICIAL, "/__app_open_external?url=" + SIGN_IN)]}),
        ("foreign page starts an update run", go(FOREIGN, LAUNCHER + "auto_update=1"), {}),
        ("foreign page forces an update run", go(FOREIGN, LAUNCHER + "auto_update=1&force=1"), {}),
        ("foreign page makes the launcher forget the server", go(FOREIGN, LAUNCHER + "logged_out=1"), {}),
        ("foreign link to a launcher route, clicked", link(FOREIGN, LAUNCHER + "auto_update=1"), {"click": "go"}),
        ("foreign page signs the window in with its verifier", go(FOREIGN, OFFICIAL + CONSUME),
         {"not_requested": [(OFFICIAL, CONSUME)]}),
        ("foreign page hands a mail address over without a click", go(FOREIGN, "mailto:spam@example.test"), {}),
        ("foreign page hands official download pages over without a click", go(FOREIGN, OFFICIAL + "/downloads/a.zip"),
         {"not_requested": [(OFFICIAL, "/downloads/a.zip")]}),
        ("one click, a flood of mail hand-offs", flood(FOREIGN, "mailto:flood@example.test?n="),
         {"click": "go", "opened_one": "mailto:flood@example.test?n=", "wait_s": FLOOD_S}),
        ("one click, a flood of browser hand-offs", flood(FOREIGN, OFFICIAL + "/downloads/flood-"),
         {"click": "go", "opened_one": OFFICIAL + "/downloads/flood-", "wait_s": FLOOD_S}),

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
        ("frame signs the window in with its verifier", framed(FOREIGN, OFFICIAL + CONSUME),
         {"not_requested": [(OFFICIAL, CONSUME)]}),

        # A frame the official page lets navigate the window, without a click: what it asks of
        # the window hands nothing to another program.
        ("frame sends the window to the official open path",
         top_framed(OFFICIAL, go_top(FOREIGN, OFFICIAL + "/__app_open_external?url=" + SIGN_IN)),
         {"requested": [(FOREIGN, "/go-top?")], "not_requested": [(OFFICIAL, "/__app_open_external?url=" + SIGN_IN)]}),
        ("frame sends the window to an official download page",
         top_framed(OFFICIAL, go_top(FOREIGN, OFFICIAL + "/downloads/from-frame")),
         {"requested": [(FOREIGN, "/go-top?")], "not_requested": [(OFFICIAL, "/downloads/from-frame")]}),
    ]


ADD_CLOSING_LINK = (
    "const a = document.createElement('a'); a.id = 'mh-closing'; a.href = arguments[0];"
    "a.textContent = 'closing check';"
    "a.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;padding:8px;background:#fff;color:#000';"
    "(document.body || document.documentElement).appendChild(a);")


class HostilePages(harness.ClientTestCase):
    """The table against a client whose content rules are stored where it keeps them."""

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
        for server in (cls.official, cls.foreign):
            add_hostile_routes(server)
        cls.prepare_profile()
        cls.client = cls.start_client()

    @classmethod
    def prepare_profile(cls):
        """Changes to the user's folders before the client starts."""

    def server(self, origin):
        return self.official if origin == self.official.origin else self.foreign

    def selected(self, why):
        return True

    def test_every_case_in_the_real_window(self):
        # Fails when a page, a frame or a redirect gets a shell action it must not have, the window's
        # own page loses one, a hand-off happens without a click or more than once for one, or a
        # navigation leaves the window on an error page.
        for index, (why, page, expect) in enumerate(cases(self.official.origin, self.foreign.origin)):
            if self.selected(why):
                with self.subTest(why):
                    self.run_case(index, page, expect)

    def run_case(self, index, page, expect):
        driver = self.client.driver
        before = len(self.profile.opened_urls())
        self.official.clear_requests()
        self.foreign.clear_requests()
        driver.get(page)
        if "click" in expect:
            self.click(expect["click"])
        if expect.get("real_click"):
            self.real_click()
        if "result" in expect:
            self.assertTrue(harness.wait_until(lambda: self.client.script(
                "return document.getElementById('result').textContent;"), WAIT_S))
            self.assertEqual(self.client.script("return document.getElementById('result').textContent;"),
                             expect["result"])
        for origin, path in expect.get("requested", []):
            server = self.server(origin)
            self.assertTrue(harness.wait_until(lambda: any(p.startswith(path) for p in server.paths()), WAIT_S),
                            "%s never asked for %s: %s" % (server.origin, path, server.paths()))
        if "route" in expect:
            self.assertTrue(self.client.wait_for_url(LAUNCHER + expect["route"], WAIT_S), driver.current_url)
        else:
            final = expect.get("url", page)
            harness.wait_until(lambda: driver.current_url == final, WAIT_S)
            time.sleep(SETTLE_S + expect.get("wait_s", 0))
            self.assertEqual(driver.current_url, final, "the window left its page")
            self.assertTrue(self.client.script("return !!document.getElementById('body') || document.body.textContent.length > 0;"),
                            "the window shows no page")
        opened = self.closing_check(index)[before:]
        if "opened_one" in expect:
            self.assertEqual(len(opened), 1, opened)
            self.assertTrue(opened[0].startswith(expect["opened_one"]), opened)
        else:
            self.assertEqual(opened, expect.get("opened", []))
        for origin, path in expect.get("not_requested", []):
            server = self.server(origin)
            self.assertNotIn(path, server.paths())

    last_click = 0.0

    def click(self, element_id):
        time.sleep(max(0.0, self.last_click + CLICKS_APART_S - time.monotonic()))
        self.client.driver.find_element(By.ID, element_id).click()
        HostilePages.last_click = time.monotonic()

    def real_click(self):
        """A click in the middle of the client's window, made through the display server as a
        user's is (XTest), not through WebDriver."""
        time.sleep(max(0.0, self.last_click + CLICKS_APART_S - time.monotonic()))
        with desktop.XClient(self.display.name) as x:
            xlib, xtst = x.xlib, ctypes.CDLL("libXtst.so.6")
            display = ctypes.c_void_p(x.display)

            def geometry(window):
                root, left, top = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
                width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
                xlib.XGetGeometry(display, ctypes.c_ulong(window), ctypes.byref(root), ctypes.byref(left),
                                  ctypes.byref(top), ctypes.byref(width), ctypes.byref(height), ctypes.byref(border),
                                  ctypes.byref(depth))
                return root, width.value, height.value

            # GTK keeps a small hidden leader window beside the main one: the largest is the window.
            windows = [w for w in x.top_level_windows() if x.window_pid(w) in self.client.client_pids]
            self.assertTrue(windows, "the client's window is not on the display")
            window = max(windows, key=lambda w: geometry(w)[1] * geometry(w)[2])
            root, width, height = geometry(window)
            screen_x, screen_y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            xlib.XTranslateCoordinates(display, ctypes.c_ulong(window), root, width // 2, height // 2,
                                       ctypes.byref(screen_x), ctypes.byref(screen_y), ctypes.byref(child))
            xtst.XTestFakeMotionEvent(display, -1, screen_x, screen_y, ctypes.c_ulong(0))
            xtst.XTestFakeButtonEvent(display, 1, 1, ctypes.c_ulong(0))
            xtst.XTestFakeButtonEvent(display, 1, 0, ctypes.c_ulong(0))
            xlib.XSync(display, 0)
        HostilePages.last_click = time.monotonic()

    def closing_check(self, index):
        """What has reached the system handlers once every action the case could start has had its
        turn, without the closing check's own address.

        The check is a last download page clicked in the window itself: once it reaches the
        browser, the case's actions are done."""
        closing = self.official.origin + "/downloads/closing-check-%d" % index
        self.client.script(ADD_CLOSING_LINK, closing)
        self.click("mh-closing")
        self.assertTrue(harness.wait_until(lambda: closing in self.profile.opened_urls(), WAIT_S),
                        self.profile.opened_urls())
        opened = self.profile.opened_urls()
        self.assertEqual(opened[-1], closing)
        return opened[:-1]


def block_folder(path):
    """Puts a file where the client would make the folder `path`, so nothing can be stored there."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("not a folder\n")


class HostilePagesWithoutCacheFolder(HostilePages):
    """Frames' cases again, with the cache folder unable to store the content rules: they are
    compiled elsewhere and frames still get nothing of the shell."""

    @classmethod
    def prepare_profile(cls):
        block_folder(os.path.join(cls.profile.cache, BUNDLE_ID, "content-rules"))

    def selected(self, why):
        return why.startswith("frame ") or why == "official page opens an address outside on a click"


class HostilePagesWithoutContentRules(HostilePages):
    """No folder at all can store the content rules: the window's actions fail closed outside the
    launcher, so neither a frame nor the page hands anything to another program."""

    @classmethod
    def prepare_profile(cls):
        block_folder(os.path.join(cls.profile.cache, BUNDLE_ID, "content-rules"))
        block_folder(os.path.join(cls.profile.runtime, BUNDLE_ID, "content-rules"))
        no_temporary = os.path.join(cls.profile.root, "no-temporary-folder")
        block_folder(no_temporary)
        environment = cls.profile.environment
        cls.profile.environment = lambda *args, **kwargs: dict(environment(*args, **kwargs), TMPDIR=no_temporary)

    def selected(self, why):
        return why in ("frame opens the attacker's sign-in", "frame shows a download page",
                       "official page opens an address outside on a click")

    def run_case(self, index, page, expect):
        expect = dict(expect, opened=[])
        expect.pop("requested", None)
        super().run_case(index, page, expect)

    def closing_check(self, index):
        # Nothing reaches the handlers from a page here, the closing check's click included: the
        # case's actions have had their turn once the window has answered a script after a while.
        time.sleep(SETTLE_S)
        self.assertTrue(self.client.script("return true;"))
        return self.profile.opened_urls()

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
