#!/usr/bin/python3
"""The Windows program's index roots under Wine: paths past 260 characters,
and a pointer that another program holds open while a sweep replaces it.

    wine_index_root_test.py --exe olnar-indexer.exe --holder file_holder.exe [--wine wine]

`build`, `search`, `rebuild` and `prune-cache` run with `--out` and
`--index` paths longer than 260 characters (absolute, and relative to the
current folder), over a library with a song deeper than that. Then
file_holder.exe holds the root's current.txt open while `rebuild` runs: a
holder that lets go once the sweep has written its temporary pointer must
not stop the sweep (UPDATED), and one that holds past the sweep's retries
without sharing deletion makes it fail cleanly (FAILED, "index sweep
failed", the root as it was).

Exit status 0 when every case passes, 1 on a failure, 77 (skipped) when Wine
is absent.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from wine_cases import SKIP, fail, outcome


def windows_path(linux_path):
    """Wine's drive Z: is the Unix root."""
    return "Z:" + linux_path.replace("/", "\\")


class Wine:
    def __init__(self, wine, exe):
        self.wine, self.exe = wine, exe

    def start(self, program, *args, cwd=None):
        return subprocess.Popen([self.wine, program, *args], cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run(self, *args, cwd=None):
        p = self.start(self.exe, *args, cwd=cwd)
        out, err = p.communicate(timeout=300)
        return p.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def long_folder(base, length):
    """A folder below `base` whose path is longer than `length` characters."""
    path, i = base, 0
    while len(path) <= length:
        path = os.path.join(path, chr(ord("a") + i) * 60)
        i += 1
    return path


def make_library(root):
    os.makedirs(root)
    for i in range(1, 6):
        open(os.path.join(root, f"Artist {i} - Title {i}.mp3"), "wb").close()
    deep = long_folder(root, 280)
    os.makedirs(deep)
    open(os.path.join(deep, "Deep Artist - Deep Title.mp3"), "wb").close()


def check_search(wine, case, index, cwd=None):
    code, out, err = wine.run("search", "--index", index, "--query", "deep artist deep title",
                              cwd=cwd)
    if code != 0 or '"label": "Deep Artist - Deep Title"' not in out:
        fail(case, f"search exit {code}: {out} {err}")


def root_state(root):
    """What a failed sweep must leave as it was."""
    with open(os.path.join(root, "current.txt"), "rb") as f:
        pointer = f.read()
    generations = os.listdir(os.path.join(root, "generations"))
    return pointer, sorted(name for name in generations if name.isdigit())


def check_long_paths(wine, work, lib):
    out = os.path.join(long_folder(work, 270), "index")
    code, _, err = wine.run("build", "--media-root", windows_path(lib), "--out", windows_path(out))
    files = ["tracks.tsv", "postings.tsv", "keys.fst", "manifest.json"]
    if code != 0 or not all(os.path.isfile(os.path.join(out, f)) for f in files):
        fail("build --out past 260", f"exit {code}: {err}")
    check_search(wine, "search --index past 260", windows_path(out))

    # Relative to the current folder, past 260 once made full.
    relative = os.path.relpath(os.path.join(long_folder(work, 300), "relative"), work)
    code, _, err = wine.run("build", "--media-root", windows_path(lib), "--out",
                            relative.replace("/", "\\"), cwd=work)
    if code != 0 or not os.path.isfile(os.path.join(work, relative, "keys.fst")):
        fail("build --out relative past 260", f"exit {code}: {err}")
    check_search(wine, "search --index relative past 260", relative.replace("/", "\\"), cwd=work)

    root = os.path.join(long_folder(work, 290), "root")
    for sweep in range(2):
        code, out_text, err = wine.run("rebuild", "--media-root", windows_path(lib), "--out",
                                       windows_path(root))
        if code != 0 or "UPDATED\ttracks=6\t" not in out_text:
            fail(f"rebuild {sweep} --out past 260", f"exit {code}: {out_text} {err}")
    check_search(wine, "search --index root past 260", windows_path(root))
    code, out_text, err = wine.run("prune-cache", "--out", windows_path(root))
    if code != 0 or len(root_state(root)[1]) != 1:
        fail("prune-cache --out past 260", f"exit {code}: {out_text} {err}")
    return root


class Holder:
    """file_holder.exe holding `path` open with the sharing given."""

    def __init__(self, wine, holder, path, sharing, work):
        self.ready = os.path.join(work, "holder-ready")
        self.release_file = os.path.join(work, "holder-release")
        for f in (self.ready, self.release_file):
            if os.path.exists(f):
                os.remove(f)
        self.process = wine.start(holder, "\\\\?\\" + windows_path(path), sharing,
                                  windows_path(self.ready), windows_path(self.release_file))
        while not os.path.exists(self.ready):
            if self.process.poll() is not None:
                raise RuntimeError(f"file_holder ended with {self.process.returncode}")
            time.sleep(0.01)

    def release(self):
        open(self.release_file, "wb").close()
        self.process.communicate(timeout=120)
        return self.process.returncode


def check_held_pointer(wine, holder_exe, work, lib, root):
    pointer = os.path.join(root, "current.txt")
    temporary = pointer + ".tmp"
    sweep = ["rebuild", "--media-root", windows_path(lib), "--out", windows_path(root)]

    # Let go a moment after the sweep has written its temporary pointer.
    for sharing in ("-", "rwd"):
        case = f"rebuild while held ({sharing}), released during the retries"
        before = root_state(root)
        holder = Holder(wine, holder_exe, pointer, sharing, work)
        p = wine.start(wine.exe, *sweep)
        while p.poll() is None and not os.path.exists(temporary):
            time.sleep(0.005)
        time.sleep(0.1)
        if holder.release() != 0:
            fail(case, "file_holder failed")
        out, err = (s.decode("utf-8", "replace") for s in p.communicate(timeout=300))
        after = root_state(root)
        if p.returncode != 0 or "UPDATED\t" not in out or after[0] == before[0]:
            fail(case, f"exit {p.returncode}: {out} {err}")
        if os.path.exists(temporary):
            fail(case, "current.txt.tmp left behind")

    # Held past the retries, without delete sharing: nothing may replace it.
    case = "rebuild while held past the retries"
    before = root_state(root)
    holder = Holder(wine, holder_exe, pointer, "rw", work)
    code, out, err = wine.run(*sweep)
    if holder.release() != 0:
        fail(case, "file_holder failed")
    if code != 0 or not out.startswith("PROGRESS") or not out.endswith("FAILED\n"):
        fail(case, f"exit {code}: {out}")
    if "olnar-indexer: index sweep failed: " not in err:
        fail(case, f"no failure message: {err}")
    if root_state(root) != before or os.path.exists(temporary):
        fail(case, f"root changed: {before} -> {root_state(root)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--holder", required=True)
    parser.add_argument("--wine", default="wine")
    args = parser.parse_args()
    if not shutil.which(args.wine) and not os.path.exists(args.wine):
        print("skipped: no Wine", file=sys.stderr)
        return SKIP
    # Some cases run in another current folder.
    if os.path.exists(args.wine):
        args.wine = os.path.abspath(args.wine)
    wine = Wine(args.wine, os.path.abspath(args.exe))
    args.holder = os.path.abspath(args.holder)
    work = tempfile.mkdtemp(prefix="olnar-wine-root-")
    try:
        lib = os.path.join(work, "lib")
        make_library(lib)
        root = check_long_paths(wine, work, lib)
        check_held_pointer(wine, args.holder, work, lib, root)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
