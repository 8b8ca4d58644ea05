#!/usr/bin/env python3
"""The launcher as a screen reader, a keyboard and a small window with large text meet it in the
real window: the accessibility tree (AT-SPI) with the status and progress texts and the live
regions, the focus moving with the panes and showing on every control, the lock pane's buttons
reachable at the minimum size, nothing cut off sideways at 1.5 times the text size."""
import os
import shutil
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import harness  # noqa: E402
from launcher_support import PRIMARY_PORT, LauncherTestCase, artifacts_dir  # noqa: E402

APPLICATION = "com.quillmarket.client"
MINIMUM_SIZE = [360, 560]
LOCK_BUTTONS = ("forceUpdateBtn", "forceUpdateBrowserBtn", "recheckForceUpdateBtn")
TREE_WAIT_S = 10
# Screenshots a reader of the results looks at (the note names them); kept outside the tree.
SHOTS_DIR = os.environ.get("MH_SHOTS_DIR", "")


def at_minimum_size(test, client):
    client.driver.set_window_size(200, 200)
    test.assertTrue(harness.wait_until(
        lambda: client.script("return [window.innerWidth, window.innerHeight];") == MINIMUM_SIZE, 5.0))


def keep_shot(path):
    if SHOTS_DIR:
        os.makedirs(SHOTS_DIR, exist_ok=True)
        shutil.copy(path, SHOTS_DIR)


class SmallWindowLargeText(LauncherTestCase):
    def lock_pane_at_minimum_size(self):
        self.start_gateway(PRIMARY_PORT, "--release", "1.2.0", "--force")
        client = self.start_client()
        self.wait_for_pane(client, "forceUpdatePane", "the lock pane")
        at_minimum_size(self, client)
        return client

    def test_lock_pane_buttons_scroll_into_view_with_a_drawn_scroll_bar(self):
        # Fails when the lock pane's lower buttons sit below the fold of the smallest window with
        # no sign that the page goes on, or cannot be brought into view.
        client = self.lock_pane_at_minimum_size()
        layout = client.script(
            "const root = document.documentElement;"
            "return {scrolls: root.scrollHeight > innerHeight, bar: innerWidth - root.clientWidth,"
            " below: arguments[0].filter((id) => document.getElementById(id).getBoundingClientRect().bottom > innerHeight)};",
            list(LOCK_BUTTONS))
        self.assertTrue(layout["scrolls"], layout)
        self.assertTrue(layout["below"], "nothing below the fold, so nothing shows the scrolling: %s" % layout)
        # An overlay bar takes no width and shows only while the pointer moves.
        self.assertGreater(layout["bar"], 0, layout)
        keep_shot(self.screenshot(client, "lock-360x560-top"))
        for button in LOCK_BUTTONS:
            reached = client.script(
                "const b = document.getElementById(arguments[0]); b.scrollIntoView({block: 'nearest'});"
                "const r = b.getBoundingClientRect();"
                "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                "return {inside: r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,"
                " hit: !!hit && (hit === b || b.contains(hit))};", button)
            self.assertEqual(reached, {"inside": True, "hit": True}, button)
        keep_shot(self.screenshot(client, "lock-360x560-scrolled"))
        # The last one is a working button there: the click runs the re-check it names.
        self.click(client, "recheckForceUpdateBtn")
        self.wait_for_pane(client, "forceUpdatePane", "the lock pane after the re-check")

    def test_large_text_cuts_nothing_off_sideways(self):
        # Fails when, at 1.5 times the text size, a word, a button or the status header reaches
        # past the card's sides, where the cut-corner clipping hides it.
        client = self.lock_pane_at_minimum_size()
        client.script("document.documentElement.style.fontSize = '150%';")
        cut = client.script(
            "const card = document.querySelector('.hud-card').getBoundingClientRect();"
            "const out = [];"
            "for (const e of document.querySelectorAll('.hud-card *')) {"
            "  const r = e.getBoundingClientRect();"
            "  if (r.width === 0 || e.closest('[hidden]')) continue;"
            "  if (r.left < card.left - 0.5 || r.right > card.right + 0.5)"
            "    out.push((e.id || e.className || e.tagName) + ' ' + Math.round(r.left) + '..' + Math.round(r.right));"
            "}"
            "return {card: [Math.round(card.left), Math.round(card.right)], out,"
            " wide: document.documentElement.scrollWidth > document.documentElement.clientWidth};")
        self.assertEqual(cut["out"], [], cut)
        self.assertFalse(cut["wide"], cut)
        # The readout's address keeps its port whole: its break points fall after dots and slashes.
        parts = client.script(
            "return [...document.getElementById('termServerUrl').childNodes]"
            ".map((n) => n.nodeName === 'WBR' ? '|' : n.textContent).join('');")
        self.assertEqual(parts, "http://|localhost|:3000")
        keep_shot(self.screenshot(client, "lock-360x560-large-text"))


class Keyboard(LauncherTestCase):
    def test_tab_reaches_only_visible_controls_each_with_its_ring_and_focus_follows_the_pane(self):
        # Fails when a Tab stop is invisible or shows no focus (the cut-corner sign-in button did
        # not), or the focus is dropped when the ticket pane replaces the ready pane.
        self.start_gateway(PRIMARY_PORT)
        client = self.start_client()
        self.wait_for_pane(client, "readyPane", "ready pane")
        body = client.driver.find_element("tag name", "body")
        body.click()
        stops = []
        for _ in range(8):
            client.driver.switch_to.active_element.send_keys(Keys.TAB)
            stop = client.script(
                "const e = document.activeElement; const s = getComputedStyle(e); const r = e.getBoundingClientRect();"
                "return {id: e.id || e.tagName, shown: r.width > 0 && r.height > 0 && !e.closest('[hidden]'),"
                " ring: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0, offset: s.outlineOffset};")
            if stops and stop["id"] == stops[0]["id"]:
                break
            stops.append(stop)
        ids = [s["id"] for s in stops]
        self.assertIn("browserLoginBtn", ids)
        self.assertIn("directWebviewBtn", ids)
        for stop in stops:
            if stop["id"] in ("BODY", "HTML"):
                continue
            self.assertTrue(stop["shown"], stop)
            self.assertTrue(stop["ring"], stop)
        self.assertEqual(next(s for s in stops if s["id"] == "browserLoginBtn")["offset"], "-8px")

        while client.script("return document.activeElement.id;") != "browserLoginBtn":
            client.driver.switch_to.active_element.send_keys(Keys.TAB)
        self.screenshot(client, "ready-sign-in-focused")
        client.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_for_pane(client, "ticketPane", "ticket pane")
        focused = client.script("const e = document.activeElement; return [e.tagName, e.textContent.trim()];")
        self.assertEqual(focused, ["H2", "MÃ KHỚP THIẾT BỊ TRÊN TRÌNH DUYỆT"])


class AccessibilityProfile(harness.Profile):
    """A user whose session runs an accessibility bus, as one with a screen reader does."""

    def environment(self, display, drop=()):
        env = super().environment(display, drop)
        env.pop("NO_AT_BRIDGE", None)
        return env


class AccessibilityTree(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            import gi
            gi.require_version("Atspi", "2.0")
            import pyatspi
        except (ImportError, ValueError) as error:
            raise unittest.SkipTest("AT-SPI bindings missing: %s" % error)
        if not shutil.which("dbus-daemon"):
            raise unittest.SkipTest("dbus-daemon missing")
        # One user and one accessibility bus for the class: this process's AT-SPI library connects
        # to a bus once, at its first use.
        cls.user = AccessibilityProfile()
        cls.addClassCleanup(cls.user.remove)
        env = cls.user.environment(cls.display.name)
        bus = desktop.SessionBus(cls.user.runtime, env=env)
        cls.addClassCleanup(bus.stop)
        # Asking for the accessibility bus starts it, as a screen reader's start does; the client
        # asks whether it runs before it opens its window.
        reply = subprocess.run(["dbus-send", "--bus=" + bus.address, "--print-reply=literal",
                                "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                               capture_output=True, text=True, timeout=30, env=env)
        if reply.returncode != 0:
            raise RuntimeError("no accessibility bus: " + reply.stderr)
        os.environ["AT_SPI_BUS_ADDRESS"] = reply.stdout.strip()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        cls.atspi = pyatspi

    def setUp(self):
        self.profile = self.user

    def application(self):
        desktop_node = self.atspi.Registry.getDesktop(0)
        for index in range(desktop_node.childCount):
            child = desktop_node.getChildAtIndex(index)
            if child is not None and child.name == APPLICATION:
                return child
        return None

    def nodes(self):
        """{element id: (role name, accessible name, text, attributes, value)} of the window's tree."""
        found = {}

        def text_of(node):
            try:
                return node.queryText().getText(0, -1)
            except Exception:
                return ""

        def value_of(node):
            try:
                return node.queryValue().currentValue
            except Exception:
                return None

        def walk(node, depth):
            if node is None or depth > 60:
                return
            try:
                attributes = dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)
                role = node.getRoleName()
                name = node.name
                count = node.childCount
            except Exception:
                return
            texts = [text_of(node)]
            if "id" in attributes:
                found[attributes["id"]] = {"role": role, "name": name, "attributes": attributes,
                                           "value": value_of(node), "texts": texts}
            for index in range(count):
                walk(node.getChildAtIndex(index), depth + 1)

        walk(self.application(), 0)
        return found

    def deep_text(self, element_id=None):
        """The texts of the element's node (the whole window's, without an id) and all below it."""
        out = []

        def walk(node, depth):
            if node is None or depth > 30:
                return
            try:
                out.append(node.queryText().getText(0, -1))
            except Exception:
                pass
            try:
                for index in range(node.childCount):
                    walk(node.getChildAtIndex(index), depth + 1)
            except Exception:
                pass

        def find(node, depth):
            if node is None or depth > 60:
                return None
            try:
                attributes = dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)
                if attributes.get("id") == element_id:
                    return node
                for index in range(node.childCount):
                    hit = find(node.getChildAtIndex(index), depth + 1)
                    if hit is not None:
                        return hit
            except Exception:
                return None
            return None

        walk(find(self.application(), 0) if element_id else self.application(), 0)
        return " ".join(t for t in out if t)

    def wait_for_tree(self, predicate, what):
        seen = {}

        def check():
            seen["nodes"] = self.nodes()
            return predicate(seen["nodes"])

        if not harness.wait_until(check, TREE_WAIT_S, 0.3):
            self.fail("%s not in the accessibility tree; seen: %s" % (what, seen.get("nodes")))
        return seen["nodes"]

    def test_status_banner_and_progress_are_live_regions_with_their_texts(self):
        # Fails when a screen reader finds no status header, banner or update progress in the
        # window, or is not told when they change.
        self.start_gateway(PRIMARY_PORT, "--release", "1.2.0")
        client = self.start_client()
        card = self.wait_for_pane(client, "readyPane", "ready pane")
        self.assertEqual(card["tag"], "GATEWAY // ONLINE")
        nodes = self.wait_for_tree(lambda n: "updateBanner" in n and "statusTagText" in n, "the banner")
        for element_id in ("statusTagText", "terminalStrip", "updateBanner"):
            node = nodes[element_id]
            self.assertEqual(node["role"], "status bar", element_id)
            self.assertEqual(node["attributes"].get("live"), "polite", element_id)
        self.assertIn("GATEWAY // ONLINE", self.deep_text("statusTagText"))
        strip = self.deep_text("terminalStrip")
        for text in ("target_server:", "http://localhost:3000", "ONLINE (AES-256-GCM)", "READY"):
            self.assertIn(text, strip)
        self.assertIn("[CẬP NHẬT MỚI // 1.2.0]", self.deep_text("updateBanner"))

        # This plain-HTTP gateway offers no update the client may take: the run fails at once
        # and the pane shows the failure with its progress.
        self.click(client, "openUpdateBtn")
        self.wait_for(client, lambda c: c.get("panes") == ["autoUpdatePane"] and client.script(
            "return !document.getElementById('autoUpdateRetryBtn').hidden;"), "the update's failure")
        nodes = self.wait_for_tree(lambda n: "autoUpdateTrack" in n and "autoUpdateStatusText" in n, "the update pane")
        track = nodes["autoUpdateTrack"]
        self.assertEqual(track["role"], "progress bar")
        self.assertEqual(track["name"], "Tiến độ cập nhật")
        self.assertEqual(track["value"], 0.0)
        self.assertEqual(track["attributes"].get("valuetext"), "0%, Gián đoạn")
        status = nodes["autoUpdateStatusText"]
        self.assertEqual(status["role"], "status bar")
        self.assertEqual(status["attributes"].get("live"), "polite")
        shown = client.script("return document.getElementById('autoUpdateStatusText').textContent;")
        self.assertTrue(shown.endswith("Bạn có thể thử lại hoặc nhấn Tải thủ công qua trình duyệt."), shown)
        self.assertIn(shown, self.deep_text("autoUpdateStatusText"))
        # The line below the bar says the same to sighted users; the bar's value text carries it.
        line = client.script("return [document.getElementById('autoUpdatePercentText').textContent,"
                             " document.getElementById('autoUpdateSizeText').textContent].join(', ');")
        self.assertEqual(line, track["attributes"].get("valuetext"))

    def test_the_offline_alert_is_an_alert(self):
        # Fails when the unreachable alert is a bare paragraph a screen reader passes over.
        client = self.start_client()
        card = self.wait_for_pane(client, "offlinePane", "offline pane")
        self.assertEqual(card["alert"]["title"], "[ERR // SERVER_UNREACHABLE]")
        nodes = self.wait_for_tree(lambda n: "alertBox" in n, "the alert")
        # The engine gives role="alert" AT-SPI's notification role, which screen readers speak at once.
        self.assertEqual(nodes["alertBox"]["role"], "notification")
        self.assertIn("[ERR // SERVER_UNREACHABLE]", self.deep_text("alertBox"))
        self.assertIn("OFFLINE // UNREACHABLE", self.deep_text("statusTagText"))


if __name__ == "__main__":
    harness.main()
