#!/usr/bin/env python3
"""Downloads a page starts: kept in the download folder under a free name, never in place of a
file that is there; responses the web view cannot show are downloads too; a download that fails
takes away only what it wrote; without a download folder they go to the XDG default."""
import os
import socket
import sys
import threading

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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
    driver.find_element(By.ID, "file").click()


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
        handler.protocol_version = "HTTP/1.1"
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="big.iso"')
        handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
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
