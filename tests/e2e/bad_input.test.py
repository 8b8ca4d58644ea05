#!/usr/bin/env python3
"""Any JavaScript value a page hands the bridge ends in a settled promise (a rejection with a text
when it fails), and leaves the client running."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ANY_TEXT = object()  # the outcome is a rejection whose text the engine words
NESTED_TOO_DEEPLY = "bridge message nested too deeply"
MALFORMED = "malformed bridge message"
TOO_LARGE = "bridge message too large"
CAPABILITY = {"ok": True, "value": {"installKind": "linux-portable", "mode": "desktop", "supported": True}}


def invalid(argument, command, reason):
    return "invalid args `%s` for command `%s`: %s" % (argument, command, reason)


def url_error(reason):
    return invalid("url", "open_system_browser", reason)


# The call runs inside the page; a throw instead of a promise, a value that is not a promise and a
# rejection that is not a text are reported as they are, and a call that is never answered ends
# in the script time limit.
CALL = """
const done = arguments[arguments.length - 1];
const nested = (depth) => { let v = []; for (let i = 0; i < depth; i += 1) v = [v]; return v; };
const cyclic = () => { const o = {}; o.self = o; return o; };
const throwing = () => ({ toString() { throw new Error('no text form'); } });
const getterThrows = () => ({ get url() { throw new Error('getter refused'); } });
let p;
try {
  p = %s;
} catch (error) {
  done({threw: String(error)});
  return;
}
if (!(p instanceof Promise)) { done({notAPromise: String(p)}); return; }
p.then((value) => done({ok: true, value: value === undefined ? null : value}),
       (error) => done({ok: false, textual: typeof error === 'string', error: String(error)}));
"""


class BridgeBadInput(harness.ClientTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.client = cls.start_client()

    def setUp(self):
        if self.client.driver.current_url != harness.LAUNCHER_URL:
            self.client.driver.get(harness.LAUNCHER_URL)

    def call(self, expression):
        return self.client.driver.execute_async_script(CALL % expression)

    def check(self, rows):
        for expression, expected in rows:
            with self.subTest(call=expression[:120]):
                outcome = self.call(expression)
                self.assertNotIn("threw", outcome, "a throw instead of a promise")
                self.assertNotIn("notAPromise", outcome)
                if expected is ANY_TEXT:
                    self.assertFalse(outcome["ok"], outcome)
                    self.assertTrue(outcome["textual"], outcome)
                    self.assertTrue(outcome["error"], outcome)
                elif isinstance(expected, str):
                    self.assertEqual(outcome, {"ok": False, "textual": True, "error": expected})
                else:
                    self.assertEqual(outcome, expected)
        self.assertEqual(self.call("window.moonharbor.invoke('get_auto_update_capability', {})"), CAPABILITY,
                         "the client stopped answering")

    def test_names_of_any_type(self):
        # Fails when a name that is not a text throws out of invoke, runs a command, or gets no reply.
        self.check([
            ("window.moonharbor.invoke()", "Command undefined not found"),
            ("window.moonharbor.invoke(undefined, {})", "Command undefined not found"),
            ("window.moonharbor.invoke(null, {})", "Command null not found"),
            ("window.moonharbor.invoke(42, {})", "Command 42 not found"),
            ("window.moonharbor.invoke(1.5e300, {})", "Command 1.5e+300 not found"),
            ("window.moonharbor.invoke(Symbol('get_auto_update_capability'), {})",
             "Command Symbol(get_auto_update_capability) not found"),
            ("window.moonharbor.invoke(['get_auto_update_capability'], {})", CAPABILITY),
            ("window.moonharbor.invoke(() => 1, {})", "Command () => 1 not found"),
            ("window.moonharbor.invoke({}, {})", "Command [object Object] not found"),
            ("window.moonharbor.invoke(throwing(), {})", "no text form"),
            ("window.moonharbor.invoke(Object.create(null), {})", ANY_TEXT),
            ("window.moonharbor.invoke('\\uD800', {})", MALFORMED),
            ("window.moonharbor.invoke('a'.repeat(1 << 20), {})", "Command " + "a" * (1 << 20) + " not found"),
        ])

    def test_argument_objects_of_any_type(self):
        # Fails when arguments that JSON cannot carry hang the call, or reach a command as made-up values.
        self.check([
            ("window.moonharbor.invoke('get_auto_update_capability', undefined)", CAPABILITY),
            ("window.moonharbor.invoke('get_auto_update_capability', () => 1)", CAPABILITY),
            ("window.moonharbor.invoke('get_auto_update_capability', Symbol('x'))", CAPABILITY),
            ("window.moonharbor.invoke('get_auto_update_capability', 5)", CAPABILITY),
            ("window.moonharbor.invoke('get_auto_update_capability', cyclic())", ANY_TEXT),
            ("window.moonharbor.invoke('get_auto_update_capability', {n: 1n})", ANY_TEXT),
            ("window.moonharbor.invoke('get_auto_update_capability', {toJSON() { throw new Error('refused'); }})",
             "refused"),
            ("window.moonharbor.invoke('open_system_browser', undefined)", url_error("the argument is missing")),
            ("window.moonharbor.invoke('open_system_browser', () => 1)", url_error("the argument is missing")),
            ("window.moonharbor.invoke('open_system_browser', Symbol('x'))", url_error("the argument is missing")),
            ("window.moonharbor.invoke('open_system_browser', null)", url_error("no argument object was given")),
            ("window.moonharbor.invoke('open_system_browser', 'https://example.test/')",
             url_error("no argument object was given")),
            ("window.moonharbor.invoke('open_system_browser', ['https://example.test/'])",
             url_error("no argument object was given")),
            ("window.moonharbor.invoke('open_system_browser', getterThrows())", "getter refused"),
        ])
        self.assertEqual(self.profile.opened_urls(), [])

    def test_argument_values_of_any_type(self):
        # Fails when an argument of the wrong type is taken for a text, or a text JSON cannot carry
        # is passed on altered.
        self.check([
            ("window.moonharbor.invoke('open_system_browser', {url: Symbol('x')})", url_error("the argument is missing")),
            ("window.moonharbor.invoke('open_system_browser', {url: () => 'https://example.test/'})",
             url_error("the argument is missing")),
            ("window.moonharbor.invoke('open_system_browser', {url: undefined})", url_error("the argument is missing")),
            ("window.moonharbor.invoke('open_system_browser', {url: null})", url_error("expected a string, got null")),
            ("window.moonharbor.invoke('open_system_browser', {url: NaN})", url_error("expected a string, got null")),
            ("window.moonharbor.invoke('open_system_browser', {url: true})", url_error("expected a string, got boolean")),
            ("window.moonharbor.invoke('open_system_browser', {url: ['https://example.test/']})",
             url_error("expected a string, got array")),
            ("window.moonharbor.invoke('open_system_browser', {url: {href: 'https://example.test/'}})",
             url_error("expected a string, got object")),
            ("window.moonharbor.invoke('open_system_browser', {url: 'https://example.test/\\uD800'})", MALFORMED),
            ("window.moonharbor.invoke('perform_desktop_update', {serverUrl: ['https://example.test']})",
             invalid("serverUrl", "perform_desktop_update", "expected a string, got array")),
            ("window.moonharbor.invoke('perform_desktop_update', {serverUrl: 'x'.repeat(1 << 20)})", ANY_TEXT),
            # Past the bridge's size limit: refused before it leaves the page's process.
            ("window.moonharbor.invoke('open_system_browser', {url: 'https://example.test/' + 'x'.repeat(5 << 20)})",
             TOO_LARGE),
            ("window.moonharbor.openUrl('https://example.test/' + 'x'.repeat(5 << 20))", TOO_LARGE),
        ])
        self.assertEqual(self.profile.opened_urls(), [])

    def test_deeply_nested_arguments_are_refused_and_the_client_lives(self):
        # Fails when arguments nested thousands of levels deep overflow the client's stack.
        self.check([
            ("window.moonharbor.invoke('get_auto_update_capability', {deep: nested(500)})", CAPABILITY),
            ("window.moonharbor.invoke('get_auto_update_capability', {deep: nested(5000)})", NESTED_TOO_DEEPLY),
            ("window.moonharbor.invoke('open_system_browser', {url: nested(5000)})", NESTED_TOO_DEEPLY),
            # Just under the page's own JSON limit: used to wait for an answer forever.
            ("window.moonharbor.invoke('get_auto_update_capability', {deep: nested(45000)})", NESTED_TOO_DEEPLY),
            ("window.moonharbor.invoke('open_system_browser', {url: 'https://example.test/', deep: nested(45000)})",
             NESTED_TOO_DEEPLY),
            # Deeper still, the page's own JSON writer may give up first; either way a text.
            ("window.moonharbor.invoke('get_auto_update_capability', {deep: nested(12000)})", ANY_TEXT),
            ("window.moonharbor.invoke('get_auto_update_capability', {deep: nested(100000)})", ANY_TEXT),
        ])

    def test_facilities_with_values_of_any_type(self):
        # Fails when the opener or the event facility throws out of the call or opens something odd.
        self.check([
            ("window.moonharbor.openUrl(Object.create(null))", ANY_TEXT),
            ("window.moonharbor.openUrl(throwing())", "no text form"),
            ("window.moonharbor.listen(throwing(), () => {})", "no text form"),
            ("window.moonharbor.listen('qm-desktop-update', 5)", "listen needs a handler function"),
            ("window.moonharbor.listen('qm-desktop-update')", "listen needs a handler function"),
            ("window.moonharbor.listen(Symbol('qm'), () => {}).then((unlisten) => unlisten())", {"ok": True, "value": None}),
        ])
        self.assertEqual(self.profile.opened_urls(), [])


if __name__ == "__main__":
    harness.main()
