#!/usr/bin/env python3
"""A download a page starts is kept at the destination the web view proposes."""
import os
import sys

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

DOWNLOAD_FOLDER = "Tải về"


class Downloads(harness.ClientTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The user's download folder is configured but does not exist yet.
        with open(os.path.join(cls.profile.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/%s"\n' % DOWNLOAD_FOLDER)
        cls.remote = cls.serve("127.0.0.1")
        cls.client = cls.start_client()

    def test_attachment_lands_in_the_created_download_folder(self):
        # Fails when the download hook refuses downloads or the missing folder makes them fail.
        driver = self.client.driver
        driver.get(self.remote.origin + "/page")
        self.client.script(
            "const a = document.createElement('a'); a.id = 'file'; a.href = '/attachment'; a.textContent = 'file';"
            "document.body.appendChild(a);")
        driver.find_element(By.ID, "file").click()
        target = os.path.join(self.profile.home, DOWNLOAD_FOLDER, "report.bin")

        def finished():
            try:
                with open(target) as f:
                    return f.read() == harness.ATTACHMENT_BODY
            except OSError:
                return False

        self.assertTrue(harness.wait_until(finished, 10.0), os.listdir(self.profile.home))
        self.assertEqual(driver.current_url, self.remote.origin + "/page")


if __name__ == "__main__":
    harness.main()
