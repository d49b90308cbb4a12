#!/usr/bin/python3
"""Cases for check_layers.py, each run on a small tree of its own."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# (file, the header it includes, whether the include points up)
CASES = [
    ("downloader/writer/CWriter.h", "downloader/files/CRecord.h", True),
    ("downloader/writer/CWriter.cpp", "downloader/task/CDownloadTask.h", True),
    ("downloader/types/CConfig.h", "downloader/writer/CFile.h", True),
    ("downloader/types/CInfo.h", "downloader/files/CRecord.h", True),
    ("downloader/types/CConfig.h", "downloader/net/CSocket.h", True),
    ("downloader/files/CRecord.cpp", "downloader/probes/CProbe.h", True),
    ("downloader/files/CRecord.cpp", "downloader/net/CSocket.h", True),
    ("downloader/net/CSocket.cpp", "downloader/files/CRecord.h", True),
    ("downloader/net/CSocket.cpp", "downloader/probes/CProbe.h", True),
    ("downloader/probes/CProbe.cpp", "downloader/plan/CPlan.h", True),
    ("downloader/plan/CPlan.cpp", "downloader/workers/CWorker.h", True),
    ("downloader/workers/CWorker.cpp", "downloader/plan/CPlan.h", True),
    ("downloader/workers/CWorker.cpp", "downloader/task/CDownloadTask.h", True),
    ("common/CResult.h", "downloader/types/CConfig.h", True),
    ("downloader/task/CDownloadTask.cpp", "app/CWindow.h", True),
    ("app/CWindow.cpp", "cli/CTool.h", True),
    ("cli/CTool.cpp", "app/CWindow.h", True),
    ("downloader/files/CRecord.cpp", "downloader/writer/CFile.h", False),
    ("downloader/probes/CProbe.cpp", "downloader/net/CSocket.h", False),
    ("downloader/plan/CPlan.cpp", "downloader/probes/CProbe.h", False),
    ("downloader/plan/CPlan.cpp", "downloader/files/CRecord.h", False),
    ("downloader/workers/CWorker.cpp", "downloader/net/CSocket.h", False),
    ("downloader/workers/CWorker.cpp", "downloader/files/CRecord.h", False),
    ("downloader/writer/CFile.cpp", "downloader/types/CConfig.h", False),
    ("downloader/task/CDownloadTask.cpp", "downloader/workers/CWorker.h", False),
    ("downloader/task/CDownloadTask.cpp", "downloader/plan/CPlan.h", False),
    ("downloader/types/CInfo.h", "downloader/types/CConfig.h", False),
    ("downloader/types/CConfig.cpp", "common/CResult.h", False),
    ("app/CWindow.cpp", "downloader/task/CDownloadTask.h", False),
    ("cli/CTool.cpp", "downloader/task/CDownloadTask.h", False),
    ("tests/downloader/writer/FileTest.cpp", "downloader/task/CDownloadTask.h", False),
    ("tools/bench/main.cpp", "app/CWindow.h", False),
]


sys.path.insert(0, os.path.dirname(SCRIPT))
import check_layers  # noqa: E402


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


def run_on(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                              timeout=60)


class CheckLayersTest(unittest.TestCase):
    def test_each_include(self):
        for path, header, upward in CASES:
            with self.subTest(path=path, header=header), tempfile.TemporaryDirectory() as root:
                make_tree(root, {path: '#include <vector>\n\n#include "%s"\n' % header,
                                 header: "#pragma once\n"})
                found = check_layers.violations(root)
                self.assertEqual(1 if upward else 0, len(found), found)
                if upward:
                    self.assertIn("%s:3:" % path, found[0])
                    self.assertIn(header, found[0])

    def test_every_upward_include_is_listed(self):
        result = run_on({
            "downloader/writer/CFile.cpp": '#include "downloader/files/CA.h"\n'
                                           '#include "downloader/writer/CFile.h"\n'
                                           '  #  include "downloader/workers/CB.h"\n',
        })
        self.assertEqual(1, result.returncode)
        self.assertIn("CFile.cpp:1:", result.stdout)
        self.assertNotIn("CFile.cpp:2:", result.stdout)
        self.assertIn("CFile.cpp:3:", result.stdout)
        self.assertIn("2 include(s)", result.stdout)


if __name__ == "__main__":
    unittest.main()
