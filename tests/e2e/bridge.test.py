#!/usr/bin/env python3
"""The page-side bridge: one frozen `window.moonharbor`, calls stamped with the caller's origin."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


NO_CONTROLS = "URLs with control characters or blanks are not permitted"
# The window's own process answers these without the page: they show whether its main thread runs.
UI_DEADLINE_S = 1.0


class Bridge(harness.RemoteTestCase):
    def setUp(self):
        self.return_to_launcher()

    def invoke(self, name, args=None):
        if args is None:
            return self.client.async_script("settle(window.moonharbor.invoke(arguments[0]));", name)
        return self.client.async_script("settle(window.moonharbor.invoke(arguments[0], arguments[1]));", name, args)

    def window_answer_time(self):
        """Seconds the window takes to say where it is; a frozen one fails the case at once
        rather than when the driver's own time limit ends."""
        answer = {}
        asked = time.monotonic()
        asking = threading.Thread(target=lambda: answer.setdefault("url", self.client.driver.current_url), daemon=True)
        asking.start()
        asking.join(5 * UI_DEADLINE_S)
        if asking.is_alive():
            self.fail("the window did not answer within %.0f s" % (5 * UI_DEADLINE_S))
        self.assertEqual(answer.get("url"), harness.LAUNCHER_URL)
        return time.monotonic() - asked

    def open_remote_page(self):
        self.client.driver.get(self.remote.origin + "/page")
        self.assertEqual(self.client.script("return location.origin;"), self.remote.origin)

    def test_launcher_invoke_resolves_with_the_command_result(self):
        # Fails when a reply value does not travel back through both worlds as JSON.
        result = self.invoke("get_auto_update_capability", {})
        self.assertTrue(result["ok"], result)
        self.assertEqual(sorted(result["value"]), ["installKind", "mode", "supported"])
        self.assertEqual(result["value"]["mode"], "desktop")

    def test_launcher_invoke_rejects_with_the_exact_native_text(self):
        # Fails when error texts are wrapped, or a call with no argument object is not answered.
        cases = [
            ("no_such_command", {}, "Command no_such_command not found"),
            ("Get_Auto_Update_Capability", {}, "Command Get_Auto_Update_Capability not found"),
            ("open_system_browser", None, "invalid args `url` for command `open_system_browser`: the argument is missing"),
            ("open_system_browser", {"url": 5},
             "invalid args `url` for command `open_system_browser`: expected a string, got number"),
            ("open_system_browser", {"url": "file:///etc/passwd"}, "Only http:// and https:// URLs are permitted"),
            # What opens must be what was checked: the system opener cuts at a NUL and splits at
            # line breaks and blanks.
            ("open_system_browser", {"url": "https://example.test/\u0000https://evil.test/"}, NO_CONTROLS),
            ("open_system_browser", {"url": "https://example.test/a\r\n--new-window"}, NO_CONTROLS),
            ("open_system_browser", {"url": "https://example.test/a b"}, NO_CONTROLS),
            ("open_system_browser", {"url": "https://example.test/\u007f"}, NO_CONTROLS),
        ]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                result = self.invoke(name, args)
                self.assertEqual(result, {"ok": False, "error": text})
        self.assertEqual(self.profile.opened_urls(), [])

    def test_global_is_frozen_and_the_handler_stays_out_of_the_page_world(self):
        # Fails when a page script can replace the bridge or post to the native handler directly.
        state = self.client.script(
            "'use strict';"
            "const api = window.moonharbor;"
            "const descriptor = Object.getOwnPropertyDescriptor(window, 'moonharbor');"
            "let replaced = false; try { window.moonharbor = {}; replaced = window.moonharbor !== api; } catch (e) {}"
            "let patched = false; try { api.invoke = () => 1; patched = api.invoke() === 1; } catch (e) {}"
            "let deleted = false; try { deleted = delete window.moonharbor; } catch (e) {}"
            "return {frozen: Object.isFrozen(api), keys: Object.keys(api).sort(), writable: descriptor.writable,"
            " configurable: descriptor.configurable, replaced, patched, deleted: deleted || !window.moonharbor,"
            " handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.moonharbor)};")
        self.assertEqual(state, {"frozen": True, "keys": ["invoke", "listen", "openUrl"], "writable": False,
                                 "configurable": False, "replaced": False, "patched": False, "deleted": False,
                                 "handler": False})

    def test_launcher_may_listen_and_unlisten(self):
        # Fails when the launcher is refused the event facility it needs for update progress.
        result = self.client.async_script(
            "settle(window.moonharbor.listen('qm-desktop-update', () => {})"
            ".then((unlisten) => typeof unlisten === 'function' ? unlisten() : 'not a function'));")
        self.assertEqual(result, {"ok": True, "value": None})

    def test_other_origin_is_refused_commands_and_facilities(self):
        # Fails when any page the window shows can start native work.
        self.open_remote_page()
        opened_before = self.profile.opened_urls()
        checks = [
            ("window.moonharbor.invoke('get_auto_update_capability', {})",
             "Command get_auto_update_capability is not allowed from this page"),
            ("window.moonharbor.invoke('open_system_browser', {url: 'https://example.test/'})",
             "Command open_system_browser is not allowed from this page"),
            ("window.moonharbor.openUrl('https://example.test/')", "Command opener.open_url not allowed by ACL"),
            ("window.moonharbor.listen('qm-desktop-update', () => {})", "Command event.listen not allowed by ACL"),
        ]
        for call, text in checks:
            with self.subTest(call=call):
                self.assertEqual(self.client.async_script("settle(%s);" % call), {"ok": False, "error": text})
        self.assertEqual(self.profile.opened_urls(), opened_before)

    def test_forged_origin_in_the_page_world_changes_nothing(self):
        # Fails when the origin a page puts into its own call message is believed.
        self.open_remote_page()
        result = self.client.async_script(
            "document.addEventListener('mh-bridge-reply', (e) => { const r = JSON.parse(e.detail);"
            " if (r.id === 999) done(r); });"
            "document.dispatchEvent(new CustomEvent('mh-bridge-call', {detail: '999:' + JSON.stringify({"
            " kind: 'invoke', name: 'get_auto_update_capability', args: {}, origin: 'mh-launcher://localhost'})}));")
        self.assertEqual(result, {"id": 999, "ok": False,
                                  "error": "Command get_auto_update_capability is not allowed from this page"})

    def test_a_flood_of_calls_leaves_the_window_answering(self):
        # Fails when a page's calls can freeze the window: one oversized call used to be parsed on
        # the UI process's main thread (seconds for 256 MiB), and a loop of them kept it frozen.
        self.client.script(
            "const flood = window.__flood = {stop: false, outcomes: {}};"
            "const oversized = {pad: 'x'.repeat(24 * 1024 * 1024)};"
            "const nearLimit = {pad: 'y'.repeat(4 * 1024 * 1024 - 200)};"
            "const note = (key) => { flood.outcomes[key] = (flood.outcomes[key] || 0) + 1; };"
            "const call = (args) => window.moonharbor.invoke('get_auto_update_capability', args)"
            "  .then(() => note('answered'), (error) => note(error));"
            "const round = () => { if (flood.stop) return;"
            "  call(oversized); call(nearLimit); call(nearLimit); for (let i = 0; i < 20; i += 1) call({i});"
            "  setTimeout(round, 0); };"
            "round();")
        slowest = 0.0
        flood_ends = time.monotonic() + 6.0
        while time.monotonic() < flood_ends:
            slowest = max(slowest, self.window_answer_time())
            time.sleep(0.05)
        self.assertLess(slowest, UI_DEADLINE_S, "the window stopped answering for %.2f s" % slowest)
        outcomes = self.client.async_script(
            "window.__flood.stop = true; setTimeout(() => done(window.__flood.outcomes), 500);")
        self.assertGreater(outcomes.get("bridge message too large", 0), 0, outcomes)
        self.assertGreater(outcomes.get("answered", 0), 0, outcomes)
        self.assertEqual(set(outcomes) - {"answered", "bridge message too large", "too many bridge calls at once"},
                         set(), outcomes)
        result = self.invoke("get_auto_update_capability", {})
        self.assertTrue(result["ok"], result)


if __name__ == "__main__":
    harness.main()
