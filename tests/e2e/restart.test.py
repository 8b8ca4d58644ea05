#!/usr/bin/env python3
"""Across starts: the side file of a portable update is removed, local storage survives."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class Restart(harness.ClientTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A copy of its own, so the side file sits beside an executable no other test runs.
        cls.app_dir = os.path.join(cls.profile.root, "app")
        os.makedirs(cls.app_dir)
        cls.binary = os.path.join(cls.app_dir, "moonharbor")
        shutil.copy2(harness.BINARY, cls.binary)

    def test_side_file_is_gone_and_local_storage_is_kept(self):
        # Fails when start-up leaves the replaced executable behind, or when local storage is
        # not persisted under the bundle's data folder (the saved server would be forgotten).
        side_file = self.binary + ".exe.old"
        with open(side_file, "wb") as f:
            f.write(b"\x7fELF old copy")

        first = self.start_client(self.binary)
        self.assertFalse(os.path.exists(side_file))
        first.script("localStorage.setItem('mh_e2e_probe_v1', 'kept across starts');")
        self.assertTrue(first.client_pids)
        self.assertTrue(self.stop_client(first), "the client outlived its closed window")

        data_dir = os.path.join(self.profile.data, "com.quillmarket.client")
        self.assertTrue(os.path.isdir(data_dir), os.listdir(self.profile.data))

        second = self.start_client(self.binary)
        self.assertEqual(second.driver.current_url, harness.LAUNCHER_URL)
        self.assertEqual(second.script("return localStorage.getItem('mh_e2e_probe_v1');"), "kept across starts")


if __name__ == "__main__":
    harness.main()
