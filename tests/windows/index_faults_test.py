#!/usr/bin/python3
"""Index folders under faults, for the Linux program and the Windows one
under Wine:

    index_faults_test.py --linux olnar-indexer [--exe olnar-indexer.exe --wine wine]

- A 3 GiB (sparse) current.txt, keys.fst, postings.tsv, tracks.tsv or
  manifest.json gives its error, under a 1 GiB address-space limit (2 GiB
  under Wine, which needs most of that to start).
- Running out of memory is an error, not an abort: `data decode` of a 16 MiB
  JSON array under a 400 MB limit (64 MiB under 2 GiB with Wine) answers
  with the JSON error object, and on Linux a `build` or `rebuild` too large
  for its limit with the error line or a FAILED sweep that leaves the root
  as it was.
- An empty --out, --index or --media-root is refused, naming the flag, and
  nothing is written into the working folder.
- A build into a folder holding an older index, on a tmpfs that fills while
  postings.tsv is written, fails and leaves nothing that search takes for an
  index (needs root to mount the tmpfs; those cases are skipped otherwise).

The memory limits need a program built without AddressSanitizer, which
cannot start under one. Exit status 0 when every case passes, 1 on a
failure, 77 (skipped) when the Linux program is missing.
"""

import argparse
import ctypes
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

from wine_cases import SKIP, fail, outcome

GiB = 1 << 30


class Program:
    """One of the two programs; `path` turns a Linux path into its argument."""

    def __init__(self, name, argv, windows):
        self.name, self.argv, self.windows = name, argv, windows

    def path(self, p):
        return "Z:" + p.replace("/", "\\") if self.windows else p

    def run(self, args, cwd=None, memory=None, stdin=None):
        def limit():
            if memory:
                resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        p = subprocess.run(self.argv + args, cwd=cwd, input=stdin, capture_output=True,
                           timeout=300, preexec_fn=limit)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def make_songs(folder, names):
    os.makedirs(folder, exist_ok=True)
    for n in names:
        open(os.path.join(folder, n), "wb").close()


def sparse(path, size, head=b""):
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)


def expect(case, got, rc, out=None, err=None, err_part=None):
    grc, gout, gerr = got
    if grc != rc:
        fail(case, f"exit code {grc}, wanted {rc}; stderr {gerr[:300]!r}")
    if out is not None and gout != out:
        fail(case, f"stdout {gout[:300]!r}, wanted {out!r}")
    if err is not None and gerr != err:
        fail(case, f"stderr {gerr[:300]!r}, wanted {err!r}")
    if err_part is not None and err_part not in gerr:
        fail(case, f"stderr {gerr[:300]!r} lacks {err_part!r}")


def tree(folder):
    """Every path under `folder` with the bytes of its files."""
    found = []
    for base, dirs, files in os.walk(folder):
        for d in dirs:
            found.append((os.path.join(base, d), None))
        for f in files:
            with open(os.path.join(base, f), "rb") as h:
                found.append((os.path.join(base, f), h.read()))
    return sorted(found)


def oversized_files(prog, work, memory):
    media = os.path.join(work, "media")
    make_songs(media, ["Abba - Waterloo.mp3", "Queen - Bohemian Rhapsody.mp3"])
    root = os.path.join(work, f"root-{prog.name}")
    r = prog.run(["rebuild", "--media-root", prog.path(media), "--out", prog.path(root)])
    expect(f"{prog.name}: rebuild", r, 0)
    with open(os.path.join(root, "current.txt")) as f:
        gen = os.path.join(root, f.read().strip())
    search = ["search", "--index", prog.path(root), "--query", "waterloo"]
    expect(f"{prog.name}: search under the limit", prog.run(search, memory=memory), 0)
    for name, folder, keep_head, part in [
        ("current.txt", root, False, "current.txt is larger than 4096 bytes"),
        ("keys.fst", gen, False, "keys.fst does not match manifest.json: 3221225472 bytes"),
        ("postings.tsv", gen, True, "postings.tsv does not match manifest.json: 3221225472 bytes"),
        ("tracks.tsv", gen, False, "tracks.tsv does not match manifest.json: 3221225472 bytes"),
        ("manifest.json", gen, True, "manifest.json is larger than 67108864 bytes"),
    ]:
        case = f"{prog.name}: a 3 GiB {name}"
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            original = f.read()
        sparse(path, 3 * GiB, original if keep_head else b"")
        r = prog.run(search, memory=memory)
        expect(case, r, 1, out="", err_part=part)
        if not r[2].startswith("Error: ") or r[2].count("\n") != 1:
            fail(case, f"not one error line: {r[2][:300]!r}")
        if name == "current.txt":
            r = prog.run(["prune-cache", "--out", prog.path(root)], memory=memory)
            expect(f"{case}, prune-cache", r, 1, out="", err_part=part)
        with open(path, "wb") as f:
            f.write(original)
    expect(f"{prog.name}: search after", prog.run(search, memory=memory), 0)


def out_of_memory(prog, work, memory, elements):
    doc = os.path.join(work, "array.json")
    with open(doc, "w") as f:
        f.write("[" + ",".join(["0"] * elements) + "]")
    case = f"{prog.name}: data decode of a {os.path.getsize(doc) >> 20} MiB array"
    r = prog.run(["data", "decode", prog.path(doc)], memory=memory)
    expect(case, r, 1, out="")
    try:
        report = json.loads(r[2])
        if report != {"schemaVersion": 1, "status": "error", "message": "out of memory"}:
            fail(case, f"error object {report}")
    except ValueError:
        fail(case, f"no JSON error object: {r[2][:300]!r}")

    if prog.windows:
        # Wine reserves most of such a limit for itself, and what is left
        # holds a library larger than these cases can make in good time.
        return
    # Commands of the indexer on a library too large for a limit under which
    # a small one builds: the error line, or for a sweep FAILED with the root
    # as it was. (What runs out first, the heap or a thread's stack, depends
    # on the machine: the message is not fixed.)
    small = os.path.join(work, "media")
    media = os.path.join(work, "big")
    make_songs(media, [f"Singer number {i} and band - A song title of some length {i}.mp3"
                       for i in range(120000)])
    limit = 150_000 * 1024
    r = prog.run(["build", "--media-root", prog.path(small), "--out",
                  prog.path(os.path.join(work, f"small-index-{prog.name}"))], memory=limit)
    expect(f"{prog.name}: build of a small library under the limit", r, 0)
    out = os.path.join(work, f"big-index-{prog.name}")
    r = prog.run(["build", "--media-root", prog.path(media), "--out", prog.path(out)], memory=limit)
    case = f"{prog.name}: build out of memory"
    expect(case, r, 1, out="")
    if not r[2].startswith('Error: "') or r[2].count("\n") != 1:
        fail(case, f"not one error line: {r[2][:300]!r}")
    root = os.path.join(work, f"big-root-{prog.name}")
    expect(f"{prog.name}: rebuild", prog.run(["rebuild", "--media-root", prog.path(small), "--out",
                                              prog.path(root)]), 0)
    before = tree(root)
    r = prog.run(["rebuild", "--media-root", prog.path(media), "--out", prog.path(root)],
                 memory=limit)
    case = f"{prog.name}: rebuild out of memory"
    expect(case, r, 0)
    if not r[2].startswith("olnar-indexer: index sweep failed: ") or r[2].count("\n") != 1:
        fail(case, f"stderr {r[2][:300]!r}")
    if not r[1].endswith("FAILED\n"):
        fail(case, f"stdout ends {r[1][-200:]!r}")
    if tree(root) != before:
        fail(case, "the root changed")


def empty_paths(prog, work):
    media = os.path.join(work, "media")
    m = prog.path(media)
    for args, flag in [
        (["build", "--media-root", m, "--out", ""], "--out"),
        (["build", "--media-root", "", "--out", "idx"], "--media-root"),
        (["rebuild", "--media-root", m, "--out", ""], "--out"),
        (["watch", "--media-root", m, "--out", "", "--interval-seconds", "1"], "--out"),
        (["watch", "--media-root", "", "--out", "root"], "--media-root"),
        (["search", "--index", "", "--query", "waterloo"], "--index"),
        (["bench", "--media-root", ""], "--media-root"),
        (["prune-cache", "--out", ""], "--out"),
    ]:
        case = f"{prog.name}: {args[0]} with an empty {flag}"
        cwd = tempfile.mkdtemp(dir=work)
        os.makedirs(os.path.join(cwd, "generations", "123"))
        with open(os.path.join(cwd, "current.txt"), "w") as f:
            f.write("generations/123\n")
        before = tree(cwd)
        r = prog.run(args, cwd=cwd)
        expect(case, r, 1, out="", err=f'Error: "{flag} must not be empty"\n')
        if tree(cwd) != before:
            fail(case, "the working folder changed")


def fill_up(path):
    """Fills the file system of `path`'s folder to the last byte."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        n = 65536
        while n > 0:
            try:
                while os.write(fd, b"f" * n) > 0:
                    pass
            except OSError:
                n //= 2
    finally:
        os.close(fd)
    return os.path.getsize(path)


def mount_tmpfs(at, size):
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.mount(b"tmpfs", at.encode(), b"tmpfs", 0, f"size={size}".encode()) == 0


def umount(at):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.umount2(at.encode(), 2)  # MNT_DETACH


def full_disk_build(prog, work):
    old_media = os.path.join(work, "media")
    new_media = os.path.join(work, "many")
    make_songs(new_media, [f"Singer{i} Band - Song{i * 7919} of the year {1900 + i}.mp3"
                           for i in range(600)])
    measured = os.path.join(work, f"measured-{prog.name}")
    expect(f"{prog.name}: measuring build",
           prog.run(["build", "--media-root", prog.path(new_media), "--out", prog.path(measured)]), 0)
    page = 4096
    pages = lambda name: -(-os.path.getsize(os.path.join(measured, name)) // page)
    disk = os.path.join(work, f"disk-{prog.name}")
    os.makedirs(disk)
    if not mount_tmpfs(disk, "4m"):
        print(f"SKIP {prog.name}: full disk: mounting a tmpfs is not permitted", file=sys.stderr)
        return
    try:
        case = f"{prog.name}: build on a disk that fills"
        index = os.path.join(disk, "index")
        expect(f"{case}: first build",
               prog.run(["build", "--media-root", prog.path(old_media), "--out", prog.path(index)]), 0)
        # Room for the new tracks.tsv and half its postings.tsv, counting the
        # pages the old tracks.tsv, postings.tsv and manifest.json give back.
        filler = os.path.join(disk, "filler")
        size = fill_up(filler)
        os.truncate(filler, size - (pages("tracks.tsv") + pages("postings.tsv") // 2 - 3) * page)
        r = prog.run(["build", "--media-root", prog.path(new_media), "--out", prog.path(index)])
        expect(case, r, 1, out="")
        cut = os.path.getsize(os.path.join(index, "postings.tsv"))
        if not 0 < cut < os.path.getsize(os.path.join(measured, "postings.tsv")):
            fail(case, f"postings.tsv of {cut} bytes: the disk did not fill while it was written")
        if os.path.exists(os.path.join(index, "manifest.json")):
            fail(case, "manifest.json is there")
        for query in ("waterloo", "singer1 band"):
            r = prog.run(["search", "--index", prog.path(index), "--query", query])
            expect(f"{case}: search {query!r}", r, 1, out="",
                   err='Error: "index is incomplete: manifest.json is missing"\n')
        os.unlink(filler)
        r = prog.run(["build", "--media-root", prog.path(new_media), "--out", prog.path(index)])
        expect(f"{case}: with room again", r, 0)
        r = prog.run(["search", "--index", prog.path(index), "--query", "singer1 band",
                      "--distance", "0"])
        expect(f"{case}: search with room again", r, 0)
        if '"matches": 1,' not in r[1]:
            fail(f"{case}: search with room again", r[1][:300])
    finally:
        umount(disk)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--linux", required=True)
    ap.add_argument("--exe")
    ap.add_argument("--wine")
    a = ap.parse_args()
    if not os.path.exists(a.linux):
        print(f"SKIP: no {a.linux}", file=sys.stderr)
        return SKIP
    programs = [Program("linux", [os.path.abspath(a.linux)], False)]
    if a.exe and a.wine:
        os.environ.setdefault("WINEDEBUG", "-all")
        programs.append(Program("windows", [a.wine, os.path.abspath(a.exe)], True))
    work = os.path.realpath(tempfile.mkdtemp(prefix="olnar-faults-"))
    try:
        for prog in programs:
            folder = os.path.join(work, prog.name)
            os.makedirs(folder)
            empty_paths(prog, folder)
            # Wine itself needs about 1.7 GiB of address space to start: the
            # Windows program runs under 2 GiB, still less than one of the
            # 3 GiB files, and runs out of memory on a document that decodes
            # to more than the rest.
            oversized_files(prog, folder, 2 * GiB if prog.windows else GiB)
            if prog.windows:
                out_of_memory(prog, folder, 2 * GiB, (32 << 20) - 1)
            else:
                out_of_memory(prog, folder, 400_000 * 1024, 8 << 20)
            full_disk_build(prog, folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return outcome()


if __name__ == "__main__":
    sys.exit(main())
