#!/usr/bin/python3
"""Checks that every #include "..." of the sources runs down the floors below.

    scripts/check_includes.py [--root DIR]   # exit 1 and one line per offence
    scripts/check_includes.py --self-test    # the check on made-up trees

Reads the C and C++ files of the areas below (an include names its file
from the root of the tree). Each offence is a line
`file:line: includes TARGET: RULE`.
"""

import argparse
import os
import re
import sys
import tempfile
import unittest

# The areas, lowest first: a file includes files of its own area and of the
# areas below it.
AREAS = ["platform", "gcf", "tools/olnar-brelwick", "src"]

# The tag library's modules (its public header folder include/, each folder
# of src/, and the test program in run/), lowest floor first. A module
# includes its own files and modules of lower floors; modules on one floor
# never include each other.
LIBRARY = "tools/olnar-brelwick"
LIBRARY_FLOORS = [
    ["include"],                       # the public C header
    ["lib", "automation"],             # streams, handler contract, validators;
                                       # automation uses only platform and gcf
    ["media"],                         # the entry, dispatch, the ID3v2 reader
    ["id3"],                           # the ID3 model: what its parts share
    ["chapters", "lyrics", "legacy"],  # the ID3 model: its parts
    ["rich"],                          # the ID3 model: whole-tag report and edits
    # The containers, and providers (provider tags read from ID3v2 frames).
    ["ilst", "ape", "tak", "caf", "asf", "dsf", "dff", "providers"],
    ["run"],                           # brelwick-run: a test program over the entry
]

# The ID3 model, and the only modules outside it that include it.
ID3_MODEL = ["id3", "chapters", "lyrics", "legacy", "rich"]
ID3_MODEL_USERS = ["dsf", "dff"]

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def area_of(path):
    for area in AREAS:
        if path.startswith(area + "/"):
            return area
    return None


def module_of(path):
    """The tag library module of a path inside the library's area, or None."""
    parts = path[len(LIBRARY) + 1:].split("/")
    if parts[0] == "include" and len(parts) >= 2:
        return "include"
    if parts[0] == "src" and len(parts) >= 3:
        return parts[1]
    if parts[0] == "run" and len(parts) >= 2:
        return "run"
    return None


def floor_of(module):
    for floor, modules in enumerate(LIBRARY_FLOORS):
        if module in modules:
            return floor
    return None


def library_rule(source, target):
    """The rule a library include from module `source` to `target` breaks."""
    for module in (source, target):
        if floor_of(module) is None:
            return f"module {module} is not in the floors table"
    if source == target:
        return None
    if target in ID3_MODEL and source not in ID3_MODEL and source not in ID3_MODEL_USERS:
        return f"only {', '.join(ID3_MODEL_USERS)} include the ID3 model ({target})"
    if floor_of(target) == floor_of(source):
        return f"{source} and {target} share a floor and never include each other"
    if floor_of(target) > floor_of(source):
        return f"{source} may not include {target}, which sits above it"
    return None


def rule_broken(source_path, target):
    """The rule an include of `target` from `source_path` breaks, or None."""
    source_area, target_area = area_of(source_path), area_of(target)
    if target_area is None:
        return "the target lies outside the areas " + " < ".join(AREAS)
    if AREAS.index(target_area) > AREAS.index(source_area):
        return f"{source_area} may not include {target_area} (" + " < ".join(AREAS) + ")"
    if source_area == LIBRARY and target_area == LIBRARY:
        modules = [module_of(p) for p in (source_path, target)]
        if None in modules:
            return "a tag library file outside include/ and src/<module>/"
        return library_rule(*modules)
    return None


def sources(root):
    for area in AREAS:
        for folder, dirs, files in os.walk(os.path.join(root, area)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def offences(root):
    found = []
    for relative, path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                rule = rule_broken(relative, match.group(1))
                if rule:
                    found.append(f"{relative}:{number}: includes {match.group(1)}: {rule}")
    return found


class SelfTest(unittest.TestCase):
    # (file, what it includes, broken): each file holds one include, on its
    # second line.
    CASES = [
        ("platform/a/a.h", "platform/b/b.h", False),
        ("platform/a/up.h", "gcf/src/x.h", True),
        ("gcf/src/x.cpp", "platform/a/a.h", False),
        ("gcf/src/away.cpp", "tests/helper.h", True),
        ("src/main.cpp", "tools/olnar-brelwick/src/media/entry.h", False),
        ("tools/olnar-brelwick/src/lib/stream.h", "tools/olnar-brelwick/include/api.h", False),
        ("tools/olnar-brelwick/src/lib/up.h", "tools/olnar-brelwick/src/media/id3.h", True),
        ("tools/olnar-brelwick/src/lib/area.h", "src/build.h", True),
        ("tools/olnar-brelwick/src/lib/beside.h", "tools/olnar-brelwick/src/automation/s.h", True),
        ("tools/olnar-brelwick/src/media/d.cpp", "tools/olnar-brelwick/src/automation/s.h", False),
        ("tools/olnar-brelwick/src/media/own.cpp", "tools/olnar-brelwick/src/media/id3.h", False),
        ("tools/olnar-brelwick/src/id3/up.h", "tools/olnar-brelwick/src/rich/report.h", True),
        ("tools/olnar-brelwick/src/chapters/c.cpp", "tools/olnar-brelwick/src/id3/common.h", False),
        ("tools/olnar-brelwick/src/chapters/side.cpp", "tools/olnar-brelwick/src/lyrics/l.h", True),
        ("tools/olnar-brelwick/src/legacy/up.cpp", "tools/olnar-brelwick/src/rich/report.h", True),
        ("tools/olnar-brelwick/src/rich/r.cpp", "tools/olnar-brelwick/src/legacy/review.h", False),
        ("tools/olnar-brelwick/src/dsf/d.cpp", "tools/olnar-brelwick/src/rich/edits.h", False),
        ("tools/olnar-brelwick/src/dff/d.cpp", "tools/olnar-brelwick/src/legacy/header.h", False),
        ("tools/olnar-brelwick/src/asf/model.cpp", "tools/olnar-brelwick/src/rich/report.h", True),
        ("tools/olnar-brelwick/src/ape/other.cpp", "tools/olnar-brelwick/src/tak/tak.h", True),
        ("tools/olnar-brelwick/src/dff/other.cpp", "tools/olnar-brelwick/src/dsf/dsf.h", True),
        ("tools/olnar-brelwick/src/caf/c.cpp", "tools/olnar-brelwick/src/lib/handlers.h", False),
        ("tools/olnar-brelwick/src/lib/new.h", "tools/olnar-brelwick/src/newmod/n.h", True),
        ("tools/olnar-brelwick/src/lib/top.h", "tools/olnar-brelwick/top.h", True),
    ]

    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            return offences(root)

    def test_each_arrow(self):
        files = {path: f'// {path}\n#include "{target}"\n' for path, target, _ in self.CASES}
        found = self.check(files)
        expected = [f"{path}:2: includes {target}" for path, target, bad in self.CASES if bad]
        self.assertEqual(sorted(line.rsplit(": ", 1)[0] for line in found), sorted(expected))

    def test_names_the_rule(self):
        found = self.check({
            "tools/olnar-brelwick/src/ape/a.cpp": '#include "tools/olnar-brelwick/src/tak/t.h"\n',
            "platform/p.h": '#include <vector>\n#include "src/s.h"\n',
        })
        self.assertEqual(sorted(found), [
            "platform/p.h:2: includes src/s.h: platform may not include src "
            "(platform < gcf < tools/olnar-brelwick < src)",
            "tools/olnar-brelwick/src/ape/a.cpp:1: includes tools/olnar-brelwick/src/tak/t.h: "
            "ape and tak share a floor and never include each other",
        ])

    def test_reads_only_include_lines_of_sources(self):
        found = self.check({
            "platform/p.h": '// #include "src/s.h"\n#include <src/s.h>\n',
            "platform/notes.txt": '#include "src/s.h"\n',
            "tests/t.cpp": '#include "src/s.h"\n',
        })
        self.assertEqual(found, [])

    def test_every_module_of_this_tree_has_a_floor(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", LIBRARY, "src")
        for name in sorted(os.listdir(root)):
            if os.path.isdir(os.path.join(root, name)):
                self.assertIsNotNone(floor_of(name), name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        run = unittest.main(argv=[sys.argv[0]], exit=False, defaultTest="SelfTest", verbosity=1)
        return 0 if run.result.wasSuccessful() else 1
    found = offences(args.root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
