#!/usr/bin/env python3
"""scripts/check-includes over small trees: one that follows its graph, and one fault per case."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes"

MODULES = """mh_module(text)
mh_module(seams mh_text)
mh_module(runtime mh_text)
mh_module(nav mh_runtime mh_seams)
mh_module(update mh_runtime mh_nav PkgConfig::SODIUM)
mh_module(app mh_update)
"""

# A tree that follows MODULES: each module includes what it links, the seams are a module, and
# the backends include the core.
GOOD = {
    "src/CMakeLists.txt": MODULES,
    "src/lib/seams/shell.h": '#pragma once\n#include "lib/text/trim.h"\n',  # the bottom module sits below the seams
    "src/platform/gtk/gtk_shell.h": '#pragma once\n#include "lib/app/startup.h"\n',
    "src/platform/posix/files.cpp": '#include "lib/seams/shell.h"\n#include "lib/text/trim.h"\n',
    "src/lib/text/trim.h": "#pragma once\n#include <string_view>\n",
    "src/lib/runtime/delayed.h": '#pragma once\n#include "lib/text/trim.h"\n',
    "src/lib/nav/guard.h": '#pragma once\n#include "lib/runtime/delayed.h"\n#include "lib/seams/shell.h"\n',
    "src/lib/nav/guard.cpp": '#include "lib/nav/guard.h"\n#include "moonharbor/build_settings.h"\n',
    "src/lib/update/perform.h": '#pragma once\n#include "lib/nav/guard.h"\n#include "lib/runtime/delayed.h"\n',
    "src/lib/app/startup.h": '#pragma once\n#include "lib/update/perform.h"\n',
}

# (what is wrong, files changed (None removes one), a line the check must print)
FAULTS = [
    ("a module includes one above it", {"src/lib/nav/guard.h": '#pragma once\n#include "lib/app/startup.h"\n'},
     "src/lib/nav/guard.h:2: includes lib/app/startup.h: app is above nav"),
    ("a module includes one below it that it does not link",
     {"src/lib/app/startup.cpp": '#include "lib/update/perform.h"\n#include "lib/nav/guard.h"\n'},
     "src/lib/app/startup.cpp:2: includes lib/nav/guard.h: app does not link mh_nav"),
    ("an include through a relative path", {"src/lib/nav/guard.cpp": '#include "../app/startup.h"\n'},
     "src/lib/nav/guard.cpp:1: includes ../app/startup.h: app is above nav"),
    ("the core includes a window backend",
     {"src/lib/app/startup.cpp": '#include "lib/update/perform.h"\n#include "platform/gtk/gtk_shell.h"\n'},
     "src/lib/app/startup.cpp:2: includes platform/gtk/gtk_shell.h: the core includes nothing under src/platform/"),
    ("the core includes the POSIX services",
     {"src/lib/update/perform.cpp": '#include "lib/update/perform.h"\n#include "platform/posix/http_curl.h"\n'},
     "src/lib/update/perform.cpp:2: includes platform/posix/http_curl.h: the core includes nothing under src/platform/"),
    ("the core includes a seam by its old path",
     {"src/lib/nav/guard.h": '#pragma once\n#include "lib/runtime/delayed.h"\n#include "platform/shell.h"\n'},
     "src/lib/nav/guard.h:3: includes platform/shell.h: "
     "the core includes nothing under src/platform/ (the seams are lib/seams/)"),
    ("a seam header back beside the backends", {"src/platform/files.h": "#pragma once\n"},
     "src/platform/files.h: src/platform/ holds only the backends' folders"),
    ("a seam header includes a module above it", {"src/lib/seams/shell.h": '#pragma once\n#include "lib/nav/guard.h"\n'},
     "src/lib/seams/shell.h:2: includes lib/nav/guard.h: nav is above seams"),
    ("a POSIX service includes a module over one that links the seams",
     {"src/platform/posix/files.cpp": '#include "lib/seams/shell.h"\n#include "lib/update/perform.h"\n'},
     "src/platform/posix/files.cpp:2: includes lib/update/perform.h: update sits above the seams (nav links mh_seams)"),
    ("a module links one declared after it",
     {"src/CMakeLists.txt": MODULES.replace("(nav mh_runtime mh_seams)", "(nav mh_runtime mh_seams mh_app)")},
     "src/CMakeLists.txt:4: module nav links mh_app, declared after it"),
    ("a module links one it never includes",
     {"src/CMakeLists.txt": MODULES.replace("mh_module(app mh_update)", "mh_module(app mh_update mh_text)")},
     "src/CMakeLists.txt: app links mh_text, but no file of src/lib/app includes it"),
    ("a folder of src/lib that the build does not declare", {"src/lib/extra/thing.h": "#pragma once\n"},
     "src/lib/extra: no mh_module(extra) in src/CMakeLists.txt declares its place"),
    ("the Windows list links otherwise than the host's",
     {"src/platform/win32/CMakeLists.txt": "mh_win_module(nav mh_runtime mh_update mh_win_sodium)\n"},
     "src/platform/win32/CMakeLists.txt:1: nav links runtime update, the host build runtime"),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            if text is None:
                continue
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckIncludes(unittest.TestCase):
    def test_a_tree_that_follows_its_graph_passes(self):
        # Fails when the check refuses what the graph allows: own files, linked modules, the seams, generated
        # headers, a backend over the core.
        code, out = run_check(GOOD)
        self.assertEqual(code, 0, out)
        self.assertIn("text < seams < runtime < nav < update < app", out)

    def test_each_fault_fails_with_a_line_naming_file_and_include(self):
        # Fails when an include against the graph, or a graph that is not the real one, goes through.
        for what, changes, line in FAULTS:
            with self.subTest(what):
                code, out = run_check({**GOOD, **changes})
                self.assertEqual(code, 1, out)
                self.assertIn(line, out)


if __name__ == "__main__":
    unittest.main()
