#!/usr/bin/env python3
"""The layer check fails on a planted bad include and passes a clean tree.

Each case builds a small tree in a temporary folder (a few headers of the real layout,
a stand-in Qt header folder), plants one file and runs scripts/check-layers.py with the
real rules against it.
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CHECKER = os.path.join(SOURCE, "scripts", "check-layers.py")
RULES = os.path.join(SOURCE, "scripts", "layers.rules")

BASE_FILES = {
    "src/formats/IntelHex.h": "#pragma once\n#include <string>\n",
    "src/comms/ComLink.h": "#pragma once\n",
    "src/comms/ComDriver.h": '#pragma once\n#include <QObject>\n#include "comms/ComLink.h"\n',
    "src/engines/GestProg.h": '#pragma once\n#include "comms/ComLink.h"\n#include "formats/IntelHex.h"\n',
    "src/sequencer/FrontEnd.h": "#pragma once\n",
    "tests/formats/ScratchDir.h": "#pragma once\n",
    "qt/QtCore/QObject": "",
    "qt/QtWidgets/QLabel": "",
    "qt/QtWidgets/QtWidgets": "",
}

# (name, planted file, its text, expected exit status, text the report must hold)
CASES = [
    ("allowed edges pass", "src/sequencer/Run.cpp",
     '#include "engines/GestProg.h"\n#include "sequencer/FrontEnd.h"\n#include <vector>\n', 0, ""),
    ("engine includes the Qt driver", "src/engines/Bad.cpp",
     '#include "engines/GestProg.h"\n#include "comms/ComDriver.h"\n', 1,
     'src/engines/Bad.cpp:2: engines may not include "comms/ComDriver.h" (comms)'),
    ("relative path does not hide the edge", "src/engines/Rel.cpp",
     '#include "../comms/ComDriver.h"\n', 1, 'src/engines/Rel.cpp:1: engines may not include "../comms/ComDriver.h"'),
    ("formats includes Qt", "src/formats/Bad.h", "#pragma once\n#include <QObject>\n", 1,
     "src/formats/Bad.h:2: formats may not include <QObject> (qt)"),
    ("formats includes the sequencer", "src/formats/Up.cpp", '#include "sequencer/FrontEnd.h"\n', 1,
     'src/formats/Up.cpp:1: formats may not include "sequencer/FrontEnd.h" (frontend-api)'),
    ("headless front end includes widgets", "src/app/Cli.cpp", "#include <QtWidgets/QLabel>\n", 1,
     "src/app/Cli.cpp:1: app may not include <QtWidgets/QLabel> (qt-gui)"),
    ("widgets allowed in the window", "src/app/gui/Form.cpp", "#include <QLabel>\n#include <QtWidgets>\n", 0, ""),
    ("core test includes Qt", "tests/engines/test_x.cpp", "#include <gtest/gtest.h>\n#include <QObject>\n", 1,
     "tests/engines/test_x.cpp:2: test-core may not include <QObject> (qt)"),
    ("test helper found through tests/", "tests/sequencer/test_y.cpp", '#include "formats/ScratchDir.h"\n', 0, ""),
    ("file outside every rule", "src/newlayer/New.cpp", "#include <string>\n", 1,
     "src/newlayer/New.cpp:1: no unit of scripts/layers.rules matches this file"),
    ("include of a file that does not exist", "src/engines/Missing.cpp", '#include "engines/Nowhere.h"\n', 1,
     'src/engines/Missing.cpp:1: "engines/Nowhere.h" is not a file of this tree'),
]


def write(root, relpath, text):
    path = os.path.join(root, relpath)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run_checker(root, *extra):
    return subprocess.run([sys.executable, CHECKER, "--root", root, "--rules", RULES,
                           "--qt-include-dir", os.path.join(root, "qt"), *extra],
                          capture_output=True, text=True, check=False)


class LayerCheck(unittest.TestCase):
    def tree(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        for relpath, text in BASE_FILES.items():
            write(tmp.name, relpath, text)
        return tmp.name

    def test_planted_includes(self):
        for name, relpath, text, status, expected in CASES:
            with self.subTest(name):
                root = self.tree()
                write(root, relpath, text)
                result = run_checker(root)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(expected, result.stdout)

    def test_quoted_rules_must_match_the_rules_file(self):
        root = self.tree()
        table = run_checker(root, "--markdown").stdout
        self.assertIn("| engines |", table)
        doc = "# Map\n<!-- layer-rules:begin -->\n{}<!-- layer-rules:end -->\n"
        write(root, "docs/architecture.md", doc.format(table))
        self.assertEqual(run_checker(root).returncode, 0)
        write(root, "docs/architecture.md", doc.format(table.replace("| engines |", "| engine |")))
        result = run_checker(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("docs/architecture.md:2: the quoted layer rules differ", result.stdout)


if __name__ == "__main__":
    unittest.main()
