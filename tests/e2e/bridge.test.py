#!/usr/bin/env python3
"""The page-side bridge: one frozen `window.moonharbor`, calls stamped with the caller's origin."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class Bridge(harness.RemoteTestCase):
    def setUp(self):
        self.return_to_launcher()

    def invoke(self, name, args=None):
        if args is None:
            return self.client.async_script("settle(window.moonharbor.invoke(arguments[0]));", name)
        return self.client.async_script("settle(window.moonharbor.invoke(arguments[0], arguments[1]));", name, args)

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
        ]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                result = self.invoke(name, args)
                self.assertEqual(result, {"ok": False, "error": text})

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
            "document.dispatchEvent(new CustomEvent('mh-bridge-call', {detail: JSON.stringify({id: 999,"
            " kind: 'invoke', name: 'get_auto_update_capability', args: {}, origin: 'mh-launcher://localhost'})}));")
        self.assertEqual(result, {"id": 999, "ok": False,
                                  "error": "Command get_auto_update_capability is not allowed from this page"})


if __name__ == "__main__":
    harness.main()
