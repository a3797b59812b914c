"""include_check.py on small trees: each wrong include fails it and is named, the right ones pass."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_check.py")

# A tree that keeps to the layers: every kind of include the table allows.
GOOD = {
    "platform/native/files.h": '#include "platform/native/types.h"\n',
    "platform/native/types.h": "",
    "platform/errors.h": '#include "platform/native/types.h"\n',
    "engine/foundation/text.h": '#include "platform/errors.h"\n#include "text_parts.h"\n',
    "engine/foundation/text_parts.h": "",
    "engine/update/run.cpp": '#include "engine/foundation/text.h"\n#include <curl/curl.h>\n#include "gtest/gtest.h"\n',
    "filters/framework/frame.h": '#include "engine/foundation/text.h"\n',
    "filters/sovfeed/main.cpp": '#include "filters/framework/frame.h"\n#include "platform/native/files.h"\n',
    "serviceframe/frame.h": '#include "engine/update/run.h"\n',
    "service/main.cpp": '#include "serviceframe/frame.h"\n',
    "webservice/main.cpp": '#include "webservice/web/ops.h"\n',
    "webservice/web/ops.h": '#include "webservice/host.h"\n// #include "manager/window.h"\n',
    "webservice/host.h": "",
    "manager/window.h": '#include "engine/update/run.h"\n',
    "tests/manager/window_test.cpp": '#include "manager/window.h"\n#include "server/app.h"\n',
    "bench/run_bench.cpp": '#include "webservice/web/ops.h"\n',
}

# One include planted in the good tree each, and the message's start.
WRONG = [
    ("a floor climbs", "engine/foundation/text.h", "engine/update/run.h",
     "engine/foundation/text.h:3: includes engine/update/run.h, but engine/foundation may include only "
     "platform/native, platform"),
    ("the seam includes the layer above", "platform/native/files.h", "platform/errors.h",
     "platform/native/files.h:2: includes platform/errors.h, but platform/native may include no other folder"),
    ("a climb by a relative name", "engine/foundation/text.h", "../update/run.h",
     "engine/foundation/text.h:3: includes ../update/run.h"),
    ("a program includes another", "service/main.cpp", "manager/window.h",
     "service/main.cpp:2: includes manager/window.h, but service may include only"),
    ("a filter program includes another", "filters/sovfeed/main.cpp", "filters/sdrfeed/parse.h",
     "filters/sovfeed/main.cpp:3: includes filters/sdrfeed/parse.h"),
    ("a filter program stands on the foundation only", "filters/sovfeed/main.cpp", "engine/currency/settings.h",
     "filters/sovfeed/main.cpp:3: includes engine/currency/settings.h"),
    ("a frame includes its program", "serviceframe/frame.h", "service/main.h",
     "serviceframe/frame.h:2: includes service/main.h"),
    ("the product includes a test's header", "manager/window.h", "tests/support/files.h",
     "manager/window.h:2: includes tests/support/files.h"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)


class IncludeCheck(unittest.TestCase):
    def test_a_tree_that_keeps_to_the_layers_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, GOOD)
            done = check(root)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("keep to the layers", done.stdout)

    def test_each_wrong_include_fails_and_is_named(self):
        for case, path, name, message in WRONG:
            with self.subTest(case), tempfile.TemporaryDirectory() as root:
                files = dict(GOOD)
                files[path] = files[path] + f'#include "{name}"\n'
                write_tree(root, files)
                done = check(root)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(done.stdout.count("\n"), 1, done.stdout)
                self.assertTrue(done.stdout.startswith(message), done.stdout)

    def test_a_folder_outside_the_table_fails_and_so_does_an_include_of_it(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**GOOD, "extras/part.h": "", "engine/update/run.cpp": '#include "extras/part.h"\n'})
            done = check(root)
            self.assertEqual(done.returncode, 1)
            self.assertIn("extras/part.h: its folder has no place in the layers", done.stdout)
            self.assertIn("engine/update/run.cpp:1: includes extras/part.h, whose folder has no place", done.stdout)

    def test_a_build_folder_is_left_out(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**GOOD, "out/CMakeCache.txt": "", "out/manager/moc_window.cpp": '#include "x/y.h"\n'})
            done = check(root)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_a_tree_without_includes_proves_nothing(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"platform/types.h": ""})
            done = check(root)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("no include of the tree's headers", done.stderr)


if __name__ == "__main__":
    unittest.main()
