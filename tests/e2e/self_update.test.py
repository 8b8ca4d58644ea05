#!/usr/bin/env python3
"""Self-update of a portable copy on the auto-update route, against the development gateway over
TLS: the verified swap to the next release and its restart, a file signed by another key, and a
copy that is already current."""
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import harness  # noqa: E402
import update_support as support  # noqa: E402

CONNECTING = "Đang kết nối máy chủ để tải bản cập nhật chính thức..."
CHECKING = "Đang kiểm tra gói cập nhật có chữ ký số Ed25519..."
DOWNLOADING = "Đang tải bản Portable mới và xác thực chữ ký số..."
VERIFYING = "Đã xác thực chữ ký Ed25519 thành công. Đang thay thế tệp thực thi..."
RESTARTING = "Cập nhật hoàn tất! Đang tự khởi động lại ứng dụng..."
PORTABLE_FAILED = "Tải hoặc xác thực chữ ký bản Portable thất bại:"
OTHER_KEY_CAUSE = "The signature was created with a different key than the one provided"
NATIVE_UP_TO_DATE = "Ứng dụng đã ở phiên bản mới nhất."
PAGE_UP_TO_DATE = "Ứng dụng của bạn đã ở phiên bản mới nhất!"
# Long enough to start recording the pane after the route has loaded, well inside the probe's limit.
HEALTH_DELAY_MS = 800
APPLICATION_ID = "com.quillmarket.client"

gateway = None
release = None


def compact(log):
    """The pane's states as runs of one text with their first and last percent: short enough that
    a failure's traceback stays in view beside it."""
    runs = []
    for state in log:
        if runs and runs[-1][0] == state["status"]:
            runs[-1][2] = state["percent"]
        else:
            runs.append([state["status"], state["percent"], state["percent"]])
    return ["%s..%s %s" % (first, last, status) if first != last else "%s %s" % (first, status)
            for status, first, last in runs]


class Release:
    """The 1.2.0 executable as the gateway serves it, with its signatures by the release key and by
    a key the clients do not know."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="mh-e2e-release-")
        self.file = os.path.join(self.folder, "moonharbor-" + support.NEW_VERSION)
        shutil.copyfile(support.client_binary(support.NEW_VERSION), self.file)
        self.bytes = support.read_bytes(self.file)
        self.signature = support.sign(self.file)
        self.signature_file = self.file + ".minisig"
        other_key = support.make_key_pair(self.folder)
        foreign = os.path.join(self.folder, "foreign", os.path.basename(self.file))
        os.makedirs(os.path.dirname(foreign))
        shutil.copyfile(self.file, foreign)
        self.foreign_signature = support.sign(foreign, secret_key=other_key)

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def setUpModule():
    global gateway, release
    harness.require_tools(None)
    support.require_update_builds()
    release = Release()
    gateway = support.Gateway(release.folder, "--update-version", support.NEW_VERSION, "--update-file", release.file,
                              "--update-signature-file", release.signature_file, "--update-key", support.ENTRY_KEY)


def tearDownModule():
    if gateway:
        gateway.stop()
    if release:
        release.remove()


class UpdateCase(harness.ClientTestCase):
    OFFER = {}
    BUS = False  # a session bus of the profile's own, on which one client runs per session

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = None
        if cls.BUS:
            cls.bus = desktop.SessionBus(cls.profile.runtime)
            cls.addClassCleanup(cls.bus.stop)
        gateway.configure(**{"delayMs": HEALTH_DELAY_MS, "releaseVersion": support.NEW_VERSION,
                             "updateVersion": support.NEW_VERSION, "updateSignature": release.signature,
                             **cls.OFFER})
        gateway.clear_requests()

    def file_requests(self):
        return [r for r in gateway.requests() if r["path"].startswith("/downloads/files/")]

    def wait_for_end(self, client, done, timeout=30):
        """The pane's states up to the first that `done` accepts."""
        def finished():
            log = support.pane_log(client)
            return log if log and done(log[-1]) else None
        log = support.wait_for(finished, timeout)
        self.assertTrue(log, support.pane_log(client))
        return log

    def assert_copy_unchanged(self, app):
        original = support.read_bytes(support.client_binary(support.OLD_VERSION))
        self.assertEqual(support.read_bytes(app.executable), original)
        self.assertEqual(app.mode(), support.AppFolder.MODE)
        self.assertFalse(os.path.exists(app.side_file))


class SwapToNewerRelease(UpdateCase):
    def test_copy_is_replaced_by_the_signed_release_which_then_runs(self):
        # Fails when the route's update, the verified swap or the restart into the new release breaks.
        app = support.AppFolder(self.profile)
        old = self.start_client(app.executable)
        old_pids = set(old.client_pids)
        successors = []
        self.addCleanup(lambda: [support.end_process(pid) for pid in successors])
        # A saved server makes the next start enter it on its own, naming its version to the gateway.
        old.script("localStorage.setItem(arguments[0], arguments[1]);", support.AUTOCONNECT_KEY, support.SERVER)
        gateway.clear_requests()
        support.open_auto_update_route(old)

        log = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                log = support.pane_log(old)
            except Exception:
                pass  # the old process has ended, and its session with it
            successors[:] = [pid for pid in support.processes_running(app.executable) if pid not in old_pids]
            if successors and not any(harness._alive(pid) for pid in old_pids):
                break
            time.sleep(0.02)
        print("pane states seen:", compact(log), file=sys.stderr)

        if len(successors) != 1:
            old._show_log("successors %r" % successors)  # the new instance writes to the old one's log
        self.assertEqual(len(successors), 1, (successors, compact(log)))
        successor = successors[0]
        self.assertFalse(any(harness._alive(pid) for pid in old_pids), "the old instance keeps running")
        statuses = [s["status"] for s in log]
        self.assertIn(CONNECTING, statuses)
        self.assertIn(DOWNLOADING, statuses)
        downloading = [int(s["percent"].rstrip("%")) for s in log if s["status"] == DOWNLOADING]
        self.assertTrue(all(3 <= p <= 95 for p in downloading), downloading)
        # The last states may pass after the old session ended; those seen keep their order.
        order = [CONNECTING, CHECKING, DOWNLOADING, VERIFYING, RESTARTING]
        seen = [order.index(s) for s in statuses if s in order]
        self.assertEqual(seen, sorted(seen), statuses)
        self.assertFalse([s for s in log if s["retryShown"]], log)
        percents = [int(s["percent"].rstrip("%")) for s in log if s["paneShown"]]
        self.assertEqual(percents, sorted(percents))
        self.assertTrue(any(s["version"] == "v1.1.3 -> 1.2.0" for s in log), log)

        self.assertEqual(support.read_bytes(app.executable), release.bytes)
        self.assertEqual(app.mode(), support.AppFolder.MODE)

        # Started from the same path with no arguments (so not under automation), on our display.
        self.assertEqual(support.command_line(successor), [app.executable])
        self.assertEqual(support.environment_of(successor).get("DISPLAY"), self.display.name)
        self.assertTrue(support.wait_for(lambda: not os.path.exists(app.side_file), 10), "side file left")

        # Its launcher enters the saved server as version 1.2.0.
        entered = support.wait_for(lambda: [r for r in gateway.requests()
                                            if r["path"] == "/" and "app_ver=1.2.0" in r["query"]], 30)
        if not entered:
            old._show_log("the new instance never entered")
        self.assertTrue(entered, ("successor alive" if harness._alive(successor) else "successor ended",
                                  [r["path"] + "?" + r["query"] for r in gateway.requests()]))
        self.assertIn("app_client=1", entered[0]["query"])
        self.assertFalse([r for r in gateway.requests() if "app_ver=1.1.3" in r["query"]])
        self.assert_support_log()
        if self.bus:
            # The successor is the session's one client now, not a start that handed over and ended.
            self.assertTrue(harness._alive(successor))
            self.assertEqual(self.bus.owner_pid(APPLICATION_ID), successor)
        support.end_process(successor)

        # The same file started under automation shows its launcher's version badge.
        again = self.start_client(app.executable)
        again.driver.get(harness.LAUNCHER_URL + "?reconnect=1")
        # Read once the page's scripts have run: the markup's own badge names the version the page
        # was written for, which the page start replaces with the one it runs as.
        badge = support.wait_for(lambda: again.script(
            "const b = document.getElementById('versionBadge');"
            "return document.readyState === 'complete' && b && b.textContent;"), 5)
        self.assertEqual(badge, "LOCKED // v1.2.0")
        self.assertFalse(os.path.exists(app.side_file))

    def assert_support_log(self):
        """The log in the XDG state folder holds both copies' starts and the run's stages in order,
        and no address with its query or fragment."""
        def with_new_start():
            text = self.profile.support_log()
            return text if "start: Moonharbor " + support.NEW_VERSION in text else None
        text = support.wait_for(with_new_start, 10)
        self.assertTrue(text, "no log with the new copy's start: %r" % self.profile.support_log())
        lines = [line.split(" ", 1)[1] for line in text.splitlines()]
        expected = ["start: Moonharbor " + support.OLD_VERSION + ", install kind linux-portable",
                    "update: run, server " + support.SERVER, "update: stage checking 2%", "update: stage verifying 97%",
                    "update: stage restarting 100%",
                    "start: Moonharbor " + support.NEW_VERSION + ", install kind linux-portable"]
        found = [next((i for i, line in enumerate(lines) if line.startswith(e)), -1) for e in expected]
        self.assertNotIn(-1, found, lines)
        self.assertEqual(found, sorted(found), lines)
        self.assertFalse(re.findall(r"https?://[^ ]*[?#]", text), lines)


class SwapToNewerReleaseOnSessionBus(SwapToNewerRelease):
    # The new instance starts while the old one still owns the session's name: it must come up
    # as the client, not hand over to the instance that is ending.
    BUS = True


class SignedByAnotherKey(UpdateCase):
    @classmethod
    def setUpClass(cls):
        cls.OFFER = {"updateSignature": release.foreign_signature}
        super().setUpClass()

    def test_download_is_refused_and_the_copy_stays_as_it_was(self):
        # Fails when a file signed by another key is installed, or its refusal misses the pane.
        app = support.AppFolder(self.profile)
        client = self.start_client(app.executable)
        support.open_auto_update_route(client)
        log = self.wait_for_end(client, lambda s: s["size"] == support.REFUSED_SIZE)
        final = log[-1]
        # The same file would be refused again: the pane offers the manual download, no retry.
        self.assertEqual(final["status"], PORTABLE_FAILED + " " + OTHER_KEY_CAUSE + ". " + support.REFUSED_HINT)
        self.assertEqual(final["percent"], "0%")
        self.assertFalse(final["retryShown"])
        self.assertTrue(final["backShown"])
        statuses = [s["status"] for s in log]
        # The file arrived whole before it was judged, and the page never read that it verified.
        self.assertIn("95%", [s["percent"] for s in log])
        self.assertNotIn(VERIFYING, statuses)
        self.assertNotIn(RESTARTING, statuses)
        self.assertEqual(len(self.file_requests()), 1)

        self.assert_copy_unchanged(app)
        self.assertTrue(all(harness._alive(pid) for pid in client.client_pids))
        self.assertEqual(client.driver.current_url, harness.LAUNCHER_URL + "?auto_update=1")


class AlreadyCurrent(UpdateCase):
    OFFER = {"updateVersion": support.OLD_VERSION, "releaseVersion": support.OLD_VERSION}

    def test_pane_ends_at_full_with_the_up_to_date_text(self):
        # Fails when the running version is downloaded again or the pane misses the up-to-date end.
        app = support.AppFolder(self.profile)
        client = self.start_client(app.executable)
        support.open_auto_update_route(client)
        log = self.wait_for_end(client, lambda s: s["status"] == PAGE_UP_TO_DATE)
        final = log[-1]
        self.assertEqual(final["percent"], "100%")
        self.assertEqual(final["width"], "100%")
        self.assertFalse(final["retryShown"])
        self.assertTrue(final["backShown"])
        self.assertEqual(final["version"], "v1.1.3 -> 1.1.3")
        statuses = [s["status"] for s in log]
        self.assertIn(NATIVE_UP_TO_DATE, statuses)
        self.assertNotIn(DOWNLOADING, statuses)
        self.assertEqual(self.file_requests(), [])
        manifests = [r for r in gateway.requests() if r["path"] == "/downloads/api/updater/latest.json"]
        self.assertEqual(len(manifests), 1)
        self.assertEqual(manifests[0]["accept"], "application/json")
        self.assert_copy_unchanged(app)


if __name__ == "__main__":
    harness.main()
