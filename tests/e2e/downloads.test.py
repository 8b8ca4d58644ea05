#!/usr/bin/env python3
"""Downloads a page starts: kept in the download folder under a free name, never in place of a
file that is there; responses the web view cannot show are downloads too; a download that fails
takes away only what it wrote; without a download folder they go to the XDG default."""
import os
import socket
import sys
import threading
import time

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import harness  # noqa: E402

DOWNLOAD_FOLDER = "Tải về"
USERS_OWN = "the user's own file\n"
PART_SUFFIX = ".wkdownload"  # where the web view writes a download before it is whole
CUT_AFTER_BYTES = 1000
ANNOUNCED_BYTES = 100000


def body_of(name):
    return "%s from the remote page\n" % name


def file_route(name, content_type, attachment):
    headers = [("Content-Disposition", 'attachment; filename="%s"' % name)] if attachment else []
    return lambda handler: handler.answer(200, body_of(name), content_type, headers)


def start_chunked_attachment(handler, name):
    """The head of an attachment whose length the server does not announce."""
    handler.protocol_version = "HTTP/1.1"
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()


def listing(folder):
    """Name and text of each file; a file the web view removes while it is read is left out."""
    found = {}
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        try:
            with open(os.path.join(folder, name), errors="replace") as f:
                found[name] = f.read()
        except FileNotFoundError:
            pass
    return found


def start_download(client, origin, path):
    """A link on a remote page, clicked as a user does."""
    driver = client.driver
    driver.get(origin + "/page")
    client.script(
        "const a = document.createElement('a'); a.id = 'file'; a.href = arguments[0]; a.textContent = 'file';"
        "document.body.appendChild(a);", path)
    client.user_click(driver.find_element(By.ID, "file"))


class Downloads(harness.ClientTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The user's download folder is configured but does not exist yet.
        with open(os.path.join(cls.profile.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/%s"\n' % DOWNLOAD_FOLDER)
        cls.folder = os.path.join(cls.profile.home, DOWNLOAD_FOLDER)
        cls.remote = cls.serve("127.0.0.1")
        cls.cut = threading.Event()
        cls.remote.routes["/files/big.iso"] = cls.cut_short
        cls.client = cls.start_client()

    @classmethod
    def cut_short(cls, handler):
        """Drops the connection in the middle of a chunk once the download has begun."""
        start_chunked_attachment(handler, "big.iso")
        handler.wfile.write(b"%x\r\n" % ANNOUNCED_BYTES + b"x" * CUT_AFTER_BYTES)
        handler.wfile.flush()
        harness.wait_until(lambda: any(name.startswith("big (1).iso") for name in os.listdir(cls.folder)), 5.0)
        handler.connection.shutdown(socket.SHUT_RDWR)
        handler.close_connection = True
        cls.cut.set()

    def test_downloads_keep_every_file_that_is_there(self):
        # Fails when a download replaces or removes a file of the folder (the web view removes an
        # existing destination as a file of the failed download, and writes over its part file's
        # name), when a response the web view cannot show is dropped instead of downloaded, or when
        # a failed download leaves its own file behind.
        cases = [
            # (case, file the page serves, type, as attachment, files there before, new files after)
            ("an attachment", "report.bin", "application/octet-stream", True, {}, ["report.bin"]),
            ("an installer the web view cannot show", "setup.msi", "application/x-msi", False, {}, ["setup.msi"]),
            ("octet-stream without Content-Disposition", "data.bin", "application/octet-stream", False, {},
             ["data.bin"]),
            ("a name that is taken", "notes.txt", "application/octet-stream", True, {"notes.txt": USERS_OWN},
             ["notes (1).txt"]),
            ("numbered names that are taken", "tool.exe", "application/x-msdownload", False,
             {"tool.exe": USERS_OWN, "tool (1).exe": USERS_OWN}, ["tool (2).exe"]),
            ("the name of the part being written is taken", "archive.zip", "application/zip", False,
             {"archive.zip" + PART_SUFFIX: USERS_OWN}, ["archive (1).zip"]),
            ("a download cut short", "big.iso", None, True, {"big.iso": USERS_OWN}, []),
        ]
        for case, name, content_type, attachment, existing, expected in cases:
            with self.subTest(case):
                os.makedirs(self.folder, exist_ok=True)
                for existing_name, content in existing.items():
                    with open(os.path.join(self.folder, existing_name), "w") as f:
                        f.write(content)
                before = listing(self.folder)
                if content_type:
                    self.remote.routes["/files/" + name] = file_route(name, content_type, attachment)
                start_download(self.client, self.remote.origin, "/files/" + name)

                wanted = {new: body_of(name) for new in expected}

                def settled():
                    now = listing(self.folder)
                    new = {k: v for k, v in now.items() if k not in before}
                    return new == wanted and not any(k.endswith(PART_SUFFIX) for k in new)

                if not expected:
                    self.assertTrue(self.cut.wait(10.0), "the cut-short download never started")
                self.assertTrue(harness.wait_until(settled, 10.0), (listing(self.folder), before))
                after = listing(self.folder)
                for existing_name, content in existing.items():
                    self.assertEqual(after.get(existing_name), content, "%s was touched" % existing_name)
                self.assertEqual(self.client.driver.current_url, self.remote.origin + "/page")


ENDLESS_LIMIT_S = 20.0  # an endless download's server stops by itself after this
SETTLE_S = 2.0  # long past the moment a download would have made its file


def endless(handler, stopped):
    """An attachment that never ends: chunks until the client drops the connection (or the time
    is up); `stopped` is set once the client has dropped it."""
    start_chunked_attachment(handler, "endless.bin")
    chunk = b"x" * 65536
    deadline = time.monotonic() + ENDLESS_LIMIT_S
    try:
        while time.monotonic() < deadline:
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            handler.wfile.flush()
            time.sleep(0.02)
    except (BrokenPipeError, ConnectionResetError):
        stopped.set()
    handler.close_connection = True


def page_route(body):
    return lambda handler: handler.answer(200, "<!doctype html><title>page</title><body><p id=body>page</p>%s"
                                               "</body>" % body, "text/html; charset=utf-8")


class HostileDownloads(harness.ClientTestCase):
    """What a page can make the download folder take: only the user's click starts a download,
    one per click, never from a foreign frame; the user sees it run and can stop it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = os.path.join(cls.profile.home, "Downloads")
        cls.page_server = cls.serve("127.0.0.1")
        cls.frame_server = cls.serve("127.0.0.1")
        cls.stopped = threading.Event()
        for server in (cls.page_server, cls.frame_server):
            server.routes["/files/endless.bin"] = lambda handler: endless(handler, cls.stopped)
        for n in range(300):
            cls.page_server.routes["/files/flood-%d.bin" % n] = file_route("flood-%d.bin" % n,
                                                                          "application/octet-stream", True)
        cls.page_server.routes["/files/unasked.bin"] = file_route("unasked.bin", "application/octet-stream", True)
        frame = cls.frame_server.origin + "/files/endless.bin"
        cls.page_server.routes["/hidden-frame"] = page_route(
            "<button id=go>go</button><script>document.getElementById('go').onclick = () => {"
            " const f = document.createElement('iframe'); f.style.display = 'none'; f.src = %r;"
            " document.body.appendChild(f); };</script>" % frame)
        cls.frame_server.routes["/files/framed.bin"] = file_route("framed.bin", "application/octet-stream", True)
        cls.frame_server.routes["/clicks-its-link"] = page_route(
            "<a id=a download href='/files/framed.bin'>x</a><script>document.getElementById('a').click();</script>")
        cls.page_server.routes["/link-frame"] = page_route(
            "<button id=go>go</button><script>document.getElementById('go').onclick = () => {"
            " const f = document.createElement('iframe'); f.style.display = 'none'; f.src = %r;"
            " document.body.appendChild(f); };</script>" % (cls.frame_server.origin + "/clicks-its-link"))
        cls.page_server.routes["/no-click"] = page_route(
            "<script>setTimeout(() => { location.href = '/files/unasked.bin'; }, 0);</script>")
        cls.page_server.routes["/flood"] = page_route(
            "<button id=go>go</button><script>document.getElementById('go').onclick = () => {"
            " for (let n = 0; n < 300; n++) { const f = document.createElement('iframe'); f.hidden = true;"
            " f.src = '/files/flood-' + n + '.bin'; document.body.appendChild(f); } };</script>")
        cls.page_server.routes["/user-download"] = page_route("<a id=file href='/files/endless.bin'>file</a>")
        cls.client = cls.start_client()

    def setUp(self):
        time.sleep(harness.ACTIVATION_LAPSE_S)  # the last case's click grants nothing here
        self.stopped.clear()
        if os.path.isdir(self.folder):
            for name in os.listdir(self.folder):
                os.remove(os.path.join(self.folder, name))

    def test_a_download_no_click_asked_for_makes_no_file(self):
        # Fails when a page's script alone (no click or key of the user's) gets a file into the
        # download folder.
        self.client.driver.get(self.page_server.origin + "/no-click")
        self.assertTrue(harness.wait_until(lambda: "/files/unasked.bin" in self.page_server.paths(), 10.0))
        time.sleep(SETTLE_S)
        self.assertEqual(listing(self.folder), {})

    def test_a_hidden_foreign_frame_streams_nothing_into_the_folder(self):
        # Fails when a hidden frame of another site streams an endless download into the folder,
        # even right after the user clicked in the page.
        self.client.driver.get(self.page_server.origin + "/hidden-frame")
        self.client.user_click(self.client.driver.find_element(By.ID, "go"))
        self.assertTrue(harness.wait_until(lambda: "/files/endless.bin" in self.frame_server.paths(), 10.0))
        self.assertTrue(self.stopped.wait(10.0), "the endless download still runs")
        self.assertEqual(listing(self.folder), {})

    def test_a_foreign_frames_download_link_makes_no_file(self):
        # Fails when a foreign frame's link with a download attribute (which the web view starts
        # with no response to judge) gets a file in, right after the user clicked in the page.
        self.client.driver.get(self.page_server.origin + "/link-frame")
        self.client.user_click(self.client.driver.find_element(By.ID, "go"))
        # The frame's script clicks its link as the frame loads; whether the file's request then
        # goes out depends on how soon the shell cancels the download, so only the frame is awaited.
        self.assertTrue(harness.wait_until(lambda: "/clicks-its-link" in self.frame_server.paths(), 10.0),
                        self.frame_server.paths())
        time.sleep(SETTLE_S)
        self.assertEqual(listing(self.folder), {})

    def test_one_click_starts_one_of_300_downloads(self):
        # Fails when a page turns one click into hundreds of files (or runs them all at once).
        self.client.driver.get(self.page_server.origin + "/flood")
        self.client.user_click(self.client.driver.find_element(By.ID, "go"))
        self.assertTrue(harness.wait_until(lambda: len(listing(self.folder)) >= 1, 10.0), "no download at all")
        time.sleep(SETTLE_S)
        files = listing(self.folder)
        self.assertEqual(len(files), 1, sorted(files))

    def test_the_users_download_shows_its_line_and_the_user_cancels_it(self):
        # Fails when a download runs without the window showing it, or its cancel button does not
        # stop it and take its file away.
        client = self.start_client()  # a strip with this download's line alone
        try:
            client.driver.get(self.page_server.origin + "/user-download")
            page_height = lambda: client.script("return window.innerHeight;")  # noqa: E731
            full = page_height()
            client.user_click(client.driver.find_element(By.ID, "file"))
            self.assertTrue(harness.wait_until(lambda: page_height() < full, 10.0), "no download strip")
            self.assertTrue(harness.wait_until(lambda: "endless.bin" in listing(self.folder), 10.0),
                            listing(self.folder))
            with desktop.XClient(self.display.name) as x:
                left, top, width, height = x.window_frame(x.main_window_of(client.client_pids))
                strip = height - page_height()
                x.click(left + width - 24, top + height - strip // 2)  # the line's button, at its right end
            self.assertTrue(self.stopped.wait(10.0), "the download was not stopped")
            self.assertTrue(harness.wait_until(lambda: listing(self.folder) == {}, 10.0), listing(self.folder))
        finally:
            self.stop_client(client)


class DownloadsWithoutAFolder(harness.ClientTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.remote = cls.serve("127.0.0.1")
        cls.remote.routes["/files/kept.bin"] = file_route("kept.bin", "application/octet-stream", True)

    def test_downloads_go_to_the_xdg_default_folder_never_the_home_folder(self):
        # Fails when, with no download folder configured (or the home folder configured, the
        # user-dirs way of having none), a download lands among the files of the home folder.
        cases = [
            ("no download folder configured", None),
            ("the home folder configured", 'XDG_DOWNLOAD_DIR="$HOME/"\n'),
        ]
        user_dirs = os.path.join(self.profile.config, "user-dirs.dirs")
        default = os.path.join(self.profile.home, "Downloads")
        for case, configured in cases:
            with self.subTest(case):
                if configured is None:
                    if os.path.exists(user_dirs):
                        os.remove(user_dirs)
                else:
                    with open(user_dirs, "w") as f:
                        f.write(configured)
                if os.path.isdir(default):
                    for name in os.listdir(default):
                        os.remove(os.path.join(default, name))
                client = self.start_client()
                try:
                    start_download(client, self.remote.origin, "/files/kept.bin")
                    self.assertTrue(harness.wait_until(
                        lambda: listing(default) == {"kept.bin": body_of("kept.bin")}, 10.0),
                        (listing(default), os.listdir(self.profile.home)))
                    self.assertFalse(os.path.exists(os.path.join(self.profile.home, "kept.bin")))
                finally:
                    self.stop_client(client)


if __name__ == "__main__":
    harness.main()
