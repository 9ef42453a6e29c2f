#!/usr/bin/env python3
"""Checks the include graph of the source tree against scripts/layers.rules.

Every #include of every source file under src/, tools/, examples/, tests/, bench/ and
fuzz/ is
resolved the way the build resolves it (the including file's folder, then tests/ for
test and benchmark code, then src/); the unit of the included file, or the external
library of an angle-bracket header, must be one that the including file's unit may
use. Each violation is printed as FILE:LINE: message, and the exit status is 1.

With --markdown, prints the rules as the table that docs/architecture.md quotes.
Without it, also checks that the document's quoted table is current.
"""

import argparse
import configparser
import fnmatch
import glob
import os
import re
import sys

ROOTS = ("src", "tools", "examples", "tests", "bench", "fuzz")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
EXTERNALS = ("qt", "qt-gui", "qt-test", "gtest", "benchmark")
# Qt modules of the platform layer; every other module counts as qt-gui except QtTest.
QT_PLATFORM_MODULES = ("QtCore", "QtNetwork", "QtSerialPort")
DOC = "docs/architecture.md"
DOC_BEGIN = "<!-- layer-rules:begin -->"
DOC_END = "<!-- layer-rules:end -->"
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Rules:
    def __init__(self, path):
        parser = configparser.ConfigParser(interpolation=None)
        with open(path, encoding="utf-8") as f:
            parser.read_file(f)
        self.units = []  # (name, patterns, uses, why), in file order
        names = set(parser.sections())
        for name in parser.sections():
            section = parser[name]
            patterns = section.get("files", "").split()
            uses = section.get("uses", "").split()
            for use in uses:
                if use not in names and use not in EXTERNALS:
                    raise ValueError(f"{path}: unit {name} uses unknown unit or library '{use}'")
            if not patterns:
                raise ValueError(f"{path}: unit {name} has no files")
            self.units.append((name, patterns, set(uses), section.get("why", "").strip()))

    def unit_of(self, relpath):
        for name, patterns, _, _ in self.units:
            if any(fnmatch.fnmatchcase(relpath, p) for p in patterns):
                return name
        return None

    def allowed(self, unit):
        for name, _, uses, _ in self.units:
            if name == unit:
                return uses | {name}
        return set()

    def markdown(self):
        lines = ["| Unit | Files | May include | Why |", "|---|---|---|---|"]
        for name, patterns, uses, why in self.units:
            files = " ".join(f"`{p}`" for p in patterns)
            ordered = [u for u, *_ in self.units if u in uses] + [e for e in EXTERNALS if e in uses]
            lines.append(f"| {name} | {files} | {', '.join(ordered) or '(nothing)'} | {why} |")
        return "\n".join(lines) + "\n"


def find_qt_include_dir(explicit):
    candidates = [explicit] if explicit else []
    candidates += [os.environ.get("QT_INCLUDE_DIR", "")]
    candidates += sorted(glob.glob("/usr/include/*/qt6")) + ["/usr/include/qt6"]
    for c in candidates:
        if c and os.path.isdir(os.path.join(c, "QtCore")):
            return c
    return None


def qt_library(header, qt_dir):
    """Classifies a Qt header (<QObject>, <QtWidgets/QLabel>, <QtCore>) or returns None."""
    parts = header.split("/")
    if len(parts) == 2 and parts[0].startswith("Qt"):
        module = parts[0]
    elif len(parts) == 1 and os.path.isdir(os.path.join(qt_dir, header)):
        module = header
    elif len(parts) == 1:
        module = next((m for m in sorted(os.listdir(qt_dir)) if os.path.isfile(os.path.join(qt_dir, m, header))), None)
        if module is None:
            return None
    else:
        return None
    if module in QT_PLATFORM_MODULES:
        return "qt"
    if module == "QtTest":
        return "qt-test"
    return "qt-gui"


def external_library(header, qt_dir):
    first = header.split("/")[0]
    if first in ("gtest", "gmock"):
        return "gtest"
    if first == "benchmark":
        return "benchmark"
    if re.match(r"Q[A-Za-z]", header):
        return qt_library(header, qt_dir) or "unknown Qt header"
    return None


def source_files(root):
    for top in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def search_path(relpath):
    """Folders searched after the including file's own, as the build sets them."""
    if relpath.startswith(("tests/", "bench/")):
        return ["tests", "src"]
    return ["src"]


def resolve(root, relpath, header, quoted):
    folders = ([os.path.dirname(relpath)] if quoted else []) + search_path(relpath)
    for folder in folders:
        candidate = os.path.normpath(os.path.join(folder, header)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check(root, rules, qt_dir):
    problems = []
    for relpath in source_files(root):
        unit = rules.unit_of(relpath)
        if unit is None:
            problems.append(f"{relpath}:1: no unit of scripts/layers.rules matches this file; give its folder a rule")
            continue
        allowed = rules.allowed(unit)
        with open(os.path.join(root, relpath), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE_RE.match(line)
                if not m:
                    continue
                quoted, header = m.group(1) == '"', m.group(2)
                shown = f'"{header}"' if quoted else f"<{header}>"
                target = resolve(root, relpath, header, quoted)
                if target is not None:
                    used = rules.unit_of(target)
                    if used is None or used not in allowed:
                        problems.append(f"{relpath}:{number}: {unit} may not include {shown} ({used or 'no unit'}); "
                                        f"{unit} may include: {', '.join(sorted(allowed))}")
                    continue
                if quoted:
                    problems.append(f"{relpath}:{number}: {shown} is not a file of this tree; "
                                    f"include it with <> if it is a library header")
                    continue
                library = external_library(header, qt_dir)
                if library is not None and library not in allowed:
                    problems.append(f"{relpath}:{number}: {unit} may not include {shown} ({library}); "
                                    f"{unit} may include: {', '.join(sorted(allowed))}")
    return problems


def check_doc(root, rules):
    path = os.path.join(root, DOC)
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find(DOC_BEGIN), text.find(DOC_END)
    if begin < 0 or end < begin:
        return [f"{DOC}:1: the layer-rules markers are missing; paste `scripts/check-layers.py --markdown` between them"]
    quoted = text[begin + len(DOC_BEGIN):end].strip("\n") + "\n"
    if quoted != rules.markdown():
        line = text[:begin].count("\n") + 1
        return [f"{DOC}:{line}: the quoted layer rules differ from scripts/layers.rules; "
                f"paste the output of `scripts/check-layers.py --markdown` between the markers"]
    return []


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="tree to check (default: this checkout)")
    parser.add_argument("--rules", default=os.path.join(here, "layers.rules"), help="rules file")
    parser.add_argument("--qt-include-dir", default="", help="Qt 6 header folder (default: searched)")
    parser.add_argument("--markdown", action="store_true", help="print the rules as the document's table")
    args = parser.parse_args()

    try:
        rules = Rules(args.rules)
    except (OSError, ValueError, configparser.Error) as e:
        print(f"check-layers: cannot read the rules: {e}", file=sys.stderr)
        return 2
    if args.markdown:
        sys.stdout.write(rules.markdown())
        return 0
    qt_dir = find_qt_include_dir(args.qt_include_dir)
    if qt_dir is None:
        print("check-layers: Qt 6 headers not found; install qt6-base-dev (scripts/setup.sh) "
              "or pass --qt-include-dir", file=sys.stderr)
        return 2
    problems = check(args.root, rules, qt_dir) + check_doc(args.root, rules)
    for p in problems:
        print(p)
    if problems:
        print(f"check-layers: {len(problems)} include(s) cross a forbidden edge; the rules are in "
              f"scripts/layers.rules and {DOC}", file=sys.stderr)
        return 1
    print("check-layers: every include follows scripts/layers.rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
