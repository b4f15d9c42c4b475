#!/usr/bin/python3
"""The Windows program under Wine, checked against the Linux program.

    wine_blackbox_test.py --exe olnar-indexer.exe --linux olnar-indexer [--wine wine]

Makes a library of songs on Linux (real media files made by ffmpeg and tagged
by mutagen, Unicode names, nested folders, .cdg companions, files that are
not songs), runs both programs on it through a table of commands and
compares what they print, their exit codes and the files they write; then
builds and rebuilds, several times, a library of thousands of songs in many
folders, which the program reads on several threads. A
Linux path P is the Windows path \\\\?\\Z:P with backslashes (Wine's drive Z:
is the Unix root), so every path in the Linux output, escaped as its place
escapes it, must stand as that extended-length path in the Windows output.
keys.fst and postings.tsv must be byte-identical.

Exit status 0 when every case passes, 1 on a failure, 77 (skipped) when Wine,
ffmpeg or mutagen is absent.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from wine_cases import SKIP, fail, outcome


def run(argv, cwd=None, stdin=None):
    p = subprocess.run(argv, cwd=cwd, input=stdin, capture_output=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def windows_path(linux_path):
    """The extended-length Windows path of a Linux path, as the program
    writes a canonical root or a song's absolute path."""
    return "\\\\?\\Z:" + linux_path.replace("/", "\\")


def make_library(root):
    """A small library of songs, Linux names throughout. Returns the
    relative paths of the song files it made."""
    def media(rel, maker, tag=None):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(maker + [path], check=True, capture_output=True)
        if tag:
            subprocess.run(["/usr/bin/python3", "-c", tag, path], check=True)

    ffmpeg = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.1"]
    mp3 = ffmpeg + ["-c:a", "libmp3lame"]
    flac = ffmpeg + ["-c:a", "flac"]
    m4a = ffmpeg + ["-c:a", "aac"]
    id3_provider = ("import sys, mutagen.id3 as i\n"
                    "t = i.ID3(); t.add(i.TXXX(encoding=3, desc='KARAOKE_PROVIDER', text=['sf']))\n"
                    "t.save(sys.argv[1], v2_version=3)")
    flac_provider = ("import sys, mutagen.flac as f\n"
                     "a = f.FLAC(sys.argv[1]); a['KARAOKE_PROVIDER'] = 'zoom'; a.save()")
    mp4_provider = ("import sys, mutagen.mp4 as m\n"
                    "a = m.MP4(sys.argv[1])\n"
                    "a['----:com.apple.iTunes:KARAOKE_PROVIDER'] = [m.MP4FreeForm(b'CB')]; a.save()")

    songs = [
        ("ABBA - Dancing Queen [SC].mp3", mp3, None),
        ("Queen - Bohemian Rhapsody.MP3", mp3, id3_provider),
        ("Disco/Boney M - Rasputin.mp3", mp3, None),
        ("Disco/Ünïcödé/Die Ärzte - Männer sind Schweine.flac", flac, flac_provider),
        ("Disco/Ünïcödé/Tiefer/Édith Piaf - Non, je ne regrette rien.m4a", m4a, mp4_provider),
        ("日本/宇多田ヒカル - First Love.mp3", mp3, None),
        ("日本/Ελληνικά/Σωκράτης Μάλαμας - Της Μαρίνας.ogg", ffmpeg + ["-c:a", "libvorbis"], None),
        ("no artist here.wav", ffmpeg + ["-c:a", "pcm_s16le"], None),
    ]
    for rel, maker, tag in songs:
        media(rel, maker, tag)
    # Companions, and files that are not songs.
    for rel, data in [
        ("ABBA - Dancing Queen [SC].cdg", b"\x09" * 96),
        ("Disco/Boney M - Rasputin.cdg", b"\x09" * 96),
        ("日本/宇多田ヒカル - First Love.cdg", b"\x09" * 96),
        ("notes.txt", b"not a song\n"),
        ("Disco/cover.jpg", b"\xff\xd8\xff\xe0"),
        ("Disco/Ünïcödé/README", b"no extension\n"),
        ("日本/lonely.cdg", b"\x09" * 96),
    ]:
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty folder"), exist_ok=True)
    return [rel for rel, _, _ in songs]


# Large enough for the threaded roads: songs are read on several threads from
# 128 on, and a library of many folders keeps every reader busy.
LARGE_FOLDERS = 30
LARGE_SONGS_PER_FOLDER = 100
LARGE_BUILDS = 5
LARGE_REBUILDS = 3
# A hung Windows program is a failure, reported long before ctest's limit.
LARGE_RUN_TIMEOUT = 120
# One folder just past the threaded reading's threshold, built many times:
# the hand-over of rows between readers and the taker is most often waited
# on here, so a lost wake-up shows within a few builds.
FOLDER_SONGS = 300
FOLDER_BUILDS = 20
FOLDER_RUN_TIMEOUT = 60


def make_large_library(root, small_lib, real_songs):
    """LARGE_FOLDERS folders of LARGE_SONGS_PER_FOLDER empty songs each, and
    in every folder a copy of each real tagged file of the small library
    under a name of its own (their tags and providers are read, as a real
    library's are). Returns the number of songs."""
    count = 0
    for f in range(LARGE_FOLDERS):
        folder = os.path.join(root, f"Folder {f:02}")
        os.makedirs(folder)
        for i in range(LARGE_SONGS_PER_FOLDER):
            name = f"Artist {f} {i} - Title {i} of {f} [SC].mp3"
            open(os.path.join(folder, name), "wb").close()
            count += 1
        for k, rel in enumerate(real_songs):
            ext = os.path.splitext(rel)[1]
            shutil.copyfile(os.path.join(small_lib, rel),
                            os.path.join(folder, f"Tagged {f} {k} - {os.path.basename(rel)[:-len(ext)]}{ext}"))
            count += 1
    return count


def run_limited(argv, timeout):
    """Runs argv with a time limit; None when it did not end in time, after
    ending it and everything it started (Wine and the Windows program)."""
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return None
    return subprocess.CompletedProcess(argv, p.returncode, out, err)


def same_index_files(case, out_dir, lin_idx):
    for name in ("keys.fst", "postings.tsv"):
        path = os.path.join(out_dir, name)
        if not os.path.exists(path):
            fail(case, f"no {name}")
        elif read(path) != read(os.path.join(lin_idx, name)):
            fail(case, f"{name} is not byte-identical to the Linux build's")


def check_one_folder(linux, exe, wine, work):
    """Builds one folder of FOLDER_SONGS empty songs FOLDER_BUILDS times:
    every build must end within its time with the Linux program's index."""
    lib = os.path.join(work, "folder")
    os.makedirs(lib)
    for i in range(1, FOLDER_SONGS + 1):
        open(os.path.join(lib, f"Artist {i} - Title {i} [SC].mp3"), "wb").close()
    lin_idx = os.path.join(work, "folder-linux")
    lin = run([linux, "build", "--media-root", lib, "--out", lin_idx])
    if lin[0] != 0:
        fail("one folder on Linux", f"exit code {lin[0]}: {lin[2]!r}")
        return
    for n in range(1, FOLDER_BUILDS + 1):
        case = f"one folder, build {n}"
        out = os.path.join(work, "folder-win")
        p = run_limited([wine, exe, "build", "--media-root", "Z:" + lib.replace("/", "\\"),
                         "--out", "Z:" + out.replace("/", "\\")], FOLDER_RUN_TIMEOUT)
        if p is None:
            fail(case, f"no answer within {FOLDER_RUN_TIMEOUT} s")
        elif p.returncode != 0:
            fail(case, f"exit code {p.returncode}; stderr {p.stderr!r}")
        else:
            same_index_files(case, out, lin_idx)
        shutil.rmtree(out, ignore_errors=True)


def check_large_library(linux, exe, wine, work, small_lib, real_songs):
    """Builds and rebuilds a library large enough for the threaded roads
    several times: a crash or a hang of any run is a failure, and every
    index must equal the Linux program's."""
    lib = os.path.join(work, "large")
    count = make_large_library(lib, small_lib, real_songs)
    lin_idx = os.path.join(work, "large-linux")
    lin = run([linux, "build", "--media-root", lib, "--out", lin_idx])
    if lin[0] != 0:
        fail("large build on Linux", f"exit code {lin[0]}: {lin[2]!r}")
        return

    def windows(args):
        return run_limited([wine, exe] + args, LARGE_RUN_TIMEOUT)

    def check_run(case, p, out_dir):
        if p is None:
            fail(case, f"no answer within {LARGE_RUN_TIMEOUT} s")
            return False
        if p.returncode != 0:
            fail(case, f"exit code {p.returncode}; stdout {p.stdout[-2000:]!r}; stderr {p.stderr!r}")
            return False
        same_index_files(case, out_dir, lin_idx)
        lin_tracks = read(os.path.join(lin_idx, "tracks.tsv")).decode("utf-8")
        tracks = os.path.join(out_dir, "tracks.tsv")
        if not os.path.exists(tracks):
            fail(case, "no tracks.tsv")
            return False
        if read(tracks).decode("utf-8") != expected_windows_text(lin_tracks, work, escaped=True):
            fail(case, "tracks.tsv differs from the Linux build's")
        return True

    for n in range(1, LARGE_BUILDS + 1):
        case = f"large build {n}"
        out = os.path.join(work, f"large-win-{n}")
        p = windows(["build", "--media-root", "Z:" + lib.replace("/", "\\"),
                     "--out", "Z:" + out.replace("/", "\\")])
        if check_run(case, p, out):
            report = json.loads(p.stdout)
            if report.get("tracks") != count or report.get("ok") is not True:
                fail(case, f"report {report}, {count} songs")
        shutil.rmtree(out, ignore_errors=True)

    root = os.path.join(work, "large-root")
    for n in range(1, LARGE_REBUILDS + 1):
        case = f"large rebuild {n}"
        p = windows(["rebuild", "--media-root", "Z:" + lib.replace("/", "\\"),
                     "--out", "Z:" + root.replace("/", "\\")])
        if p is None or p.returncode != 0:
            check_run(case, p, root)
            continue
        last = p.stdout.decode("utf-8", "replace").splitlines()[-1:]
        if not last or not last[0].startswith(f"UPDATED\ttracks={count}\t"):
            fail(case, f"last line {last!r}, wanted UPDATED with {count} tracks")
            continue
        current = read(os.path.join(root, "current.txt")).decode().strip()
        live = os.path.join(root, "generations", re.split(r"[/\\]", current)[-1])
        check_run(case, p, live)
    if len(generations(root)) < 1:
        fail("large rebuilds", "no generation left")


class Programs:
    def __init__(self, linux, exe, wine, work):
        self.linux, self.exe, self.wine, self.work = linux, exe, wine, work

    def both(self, args, cwd=None, stdin=None):
        """Runs the Linux program with `args` and the Windows program with
        the same arguments, each absolute Linux path under the work folder
        given as its Z: drive path. Returns ((rc, out, err), (rc, out, err))."""
        def to_windows(a):
            return a.replace(self.work, "Z:" + self.work.replace("/", "\\")) if isinstance(a, str) else a
        lin = run([self.linux] + args, cwd=cwd, stdin=stdin)
        win = run([self.wine, self.exe] + [to_windows(a) for a in args], cwd=cwd, stdin=stdin)
        return lin, win


def expected_windows_text(linux_text, work, escaped):
    """The Linux output with every path under the work folder replaced by
    its extended-length Windows form, escaped like the output around it
    (backslashes doubled in JSON, TSV and error lines)."""
    def repl(m):
        p = windows_path(m.group(0))
        return p.replace("\\", "\\\\") if escaped else p
    return re.sub(re.escape(work) + r"[^\t\"\n]*", repl, linux_text)


# Members whose values are times or clock readings: equal only in kind.
TIMES = re.compile(r'("(?:scanMs|buildMs|elapsedMs|createdUnix|totalMs|ms|[a-zA-Z]*Ms)"\s*:\s*)[0-9.]+')


def mask_times(text):
    text = TIMES.sub(r"\1T", text)
    text = re.sub(r"generations([/\\]+)[0-9]+", r"generations\1N", text)
    text = re.sub(r"in [0-9.]+ ?ms", "in T ms", text)
    text = re.sub(r"\b(scanMs|buildMs)=[0-9.]+", r"\1=T", text)
    return text


def compare(case, lin, win, work, escaped=True, mask=True):
    lrc, lout, lerr = lin
    wrc, wout, werr = win
    if wrc != lrc:
        fail(case, f"exit code {wrc}, Linux {lrc}; stderr {werr!r}")
    for name, l, w in (("stdout", lout, wout), ("stderr", lerr, werr)):
        try:
            want = expected_windows_text(l.decode("utf-8"), work, escaped)
            got = w.decode("utf-8")
        except UnicodeDecodeError as e:
            fail(case, f"{name} is not UTF-8: {e}")
            continue
        if mask:
            want, got = mask_times(want), mask_times(got)
        if got != want:
            fail(case, f"{name} differs:\n  Windows {got!r}\n  wanted  {want!r}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_index_dirs(case, lin_dir, win_dir, work, lib, songs):
    for name in ("keys.fst", "postings.tsv"):
        if read(os.path.join(lin_dir, name)) != read(os.path.join(win_dir, name)):
            fail(case, f"{name} is not byte-identical to the Linux build's")
    lin_tracks = read(os.path.join(lin_dir, "tracks.tsv")).decode("utf-8")
    win_tracks = read(os.path.join(win_dir, "tracks.tsv")).decode("utf-8")
    if win_tracks != expected_windows_text(lin_tracks, work, escaped=True):
        fail(case, f"tracks.tsv differs:\n{win_tracks}\nLinux:\n{lin_tracks}")
    # Worked by hand: the nested song's row holds its extended-length path,
    # one backslash between components (doubled by the TSV escape).
    nested = ("\\\\?\\Z:" + lib.replace("/", "\\") +
              "\\Disco\\Ünïcödé\\Tiefer\\Édith Piaf - Non, je ne regrette rien.m4a")
    rows = [line.split("\t") for line in win_tracks.splitlines()[1:]]
    if len(rows) != len(songs):
        fail(case, f"{len(rows)} tracks, {len(songs)} songs")
    if not any(r[1] == nested.replace("\\", "\\\\") and r[3] == "Édith Piaf" and r[5] == "CB"
               for r in rows):
        fail(case, f"no row for {nested!r} by Édith Piaf with provider CB")
    if any("\\\\\\\\" in r[1].replace("\\\\?\\\\", "") for r in rows):
        fail(case, "a doubled separator in a path")
    manifest_l = read(os.path.join(lin_dir, "manifest.json")).decode("utf-8")
    manifest_w = read(os.path.join(win_dir, "manifest.json")).decode("utf-8")
    if mask_times(manifest_w) != mask_times(expected_windows_text(manifest_l, work, True)):
        fail(case, f"manifest.json differs:\n{manifest_w}\nLinux:\n{manifest_l}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--linux", required=True)
    ap.add_argument("--wine", default=shutil.which("wine") or "/usr/lib/wine/wine64")
    a = ap.parse_args()
    if not os.path.exists(a.wine):
        print("SKIP: no wine", file=sys.stderr)
        return SKIP
    for tool in ("ffmpeg",):
        if shutil.which(tool) is None:
            print(f"SKIP: no {tool}", file=sys.stderr)
            return SKIP
    if subprocess.run(["/usr/bin/python3", "-c", "import mutagen"], capture_output=True).returncode:
        print("SKIP: no mutagen", file=sys.stderr)
        return SKIP
    os.environ.setdefault("WINEDEBUG", "-all")
    exe = os.path.abspath(a.exe)
    linux = os.path.abspath(a.linux)

    # The first run of a fresh Wine prefix may print its own set-up lines.
    run([a.wine, exe, "capabilities"])

    work = tempfile.mkdtemp(prefix="olnar-wine-")
    try:
        work = os.path.realpath(work)
        lib = os.path.join(work, "lib")
        songs = make_library(lib)
        p = Programs(linux, exe, a.wine, work)

        # build: absolute drive path, then the same library by other spellings
        # (forward slashes, relative paths against the working folder).
        lin = run([linux, "build", "--media-root", lib, "--out", os.path.join(work, "idx-linux")])
        win = run([a.wine, exe, "build", "--media-root", "Z:" + lib.replace("/", "\\"),
                   "--out", "Z:" + work.replace("/", "\\") + "\\idx-win"])
        compare("build", lin, win, work)
        report = json.loads(win[1])
        if report.get("tracks") != len(songs) or report.get("ok") is not True:
            fail("build", f"report {report}")
        check_index_dirs("build", os.path.join(work, "idx-linux"), os.path.join(work, "idx-win"),
                         work, lib, songs)
        for case, root, out in [
            ("build with forward slashes", "Z:" + lib, "Z:" + work + "/idx-slash"),
            ("build with relative paths", "lib", "idx-relative"),
            ("build with a relative root in backslashes", ".\\lib\\", "sub\\idx-nested"),
        ]:
            win = run([a.wine, exe, "build", "--media-root", root, "--out", out], cwd=work)
            out_dir = os.path.join(work, out.replace("Z:" + work + "/", "").replace("\\", "/"))
            if win[0] != 0:
                fail(case, f"exit code {win[0]}: {win[2]!r}")
                continue
            check_index_dirs(case, os.path.join(work, "idx-linux"), out_dir, work, lib, songs)

        # search: the same report, paths extended-length.
        linux_idx = os.path.join(work, "idx-linux")
        win_idx = os.path.join(work, "idx-win")
        found = 0
        for query, distance in [("abba dancing", "2"), ("boney m rasputn", "1"),
                                ("die arzte manner", "2"), ("Männer sind Schweine", "2"),
                                ("宇多田ヒカル first love", "0"), ("edith piaf non je ne", "2"),
                                ("first lov", "2"), ("nothing like this", "2"), ("queen bohemian", "0")]:
            lin = run([linux, "search", "--index", linux_idx, "--query", query, "--distance", distance])
            win = run([a.wine, exe, "search", "--index", "Z:" + win_idx.replace("/", "\\"),
                       "--query", query, "--distance", distance])
            # The two indexes are byte-identical but for their paths.
            lout = lin[1].decode("utf-8").replace(linux_idx, win_idx).encode("utf-8")
            compare(f"search {query!r}", (lin[0], lout, lin[2]), win, work)
            if win[0] == 0:
                found += json.loads(win[1]).get("matches", 0) > 0
        if found < 5:
            fail("search", f"only {found} queries found a song")

        # Failures: exit codes, usage text and the error line, whose paths
        # have their backslashes doubled.
        missing = os.path.join(work, "no such folder")
        for case, args in [
            ("no command", []),
            ("unknown command", ["frobnicate"]),
            ("build without --out", ["build", "--media-root", lib]),
            ("build without a root", ["build", "--out", os.path.join(work, "x")]),
            ("search without --query", ["search", "--index", linux_idx]),
            ("capabilities", ["capabilities"]),
            ("capabilities as gcf", ["capabilities", "--format", "gcf"]),
        ]:
            lin, win = p.both(args)
            compare(case, lin, win, work)
        # A folder 65 levels down: the error names it, backslashes doubled.
        deep = os.path.join(work, "deep")
        os.makedirs(os.path.join(deep, *(["d"] * 65)))
        lin, win = p.both(["build", "--media-root", deep, "--out", os.path.join(work, "deep-idx")])
        compare("build of a folder nested too deep", lin, win, work)
        for case, args in [
            ("build of a missing root", ["build", "--media-root", missing, "--out", os.path.join(work, "y")]),
            ("search of a missing index", ["search", "--index", missing, "--query", "x"]),
        ]:
            lin, win = p.both(args)
            if (lin[0], win[0]) != (1, 1):
                fail(case, f"exit codes Linux {lin[0]}, Windows {win[0]}")
            err = win[2].decode("utf-8", "replace")
            if not err.startswith("Error: ") or err.count("\n") != 1:
                fail(case, f"error line {err!r}")
            if "\\" in err and "\\\\" not in err:
                fail(case, f"a backslash not doubled in {err!r}")

        # data: the same documents from files and from standard input.
        doc = os.path.join(work, "doc.json")
        with open(doc, "w", encoding="utf-8") as f:
            json.dump({"name": "Männer", "tracks": [1, 2.5, -3], "nested": {"ok": True, "none": None},
                       "path": "C:\\Music\\Ünïcödé"}, f, ensure_ascii=False)
        lin_gcf = run([linux, "data", "encode", doc])
        with open(os.path.join(work, "doc.gcf"), "wb") as f:
            f.write(lin_gcf[1])
        for case, args, stdin in [
            ("data encode", ["data", "encode", doc], None),
            ("data decode", ["data", "decode", os.path.join(work, "doc.gcf")], None),
            ("data stats", ["data", "stats", doc], None),
            ("data decode from stdin", ["data", "decode", "-", "--format", "gcf"], lin_gcf[1]),
            ("data encode of bad JSON", ["data", "encode", "-", "--format", "json"], b"{\"a\": [1,"),
            ("data without a file", ["data", "encode"], None),
        ]:
            lin, win = p.both(args, stdin=stdin)
            compare(case, lin, win, work, mask=False)

        # Index roots: rebuild twice, search the live generation, prune.
        lroot, wroot = os.path.join(work, "root-linux"), os.path.join(work, "root-win")
        for n in (1, 2):
            lin = run([linux, "rebuild", "--media-root", lib, "--out", lroot])
            win = run([a.wine, exe, "rebuild", "--media-root", "Z:" + lib.replace("/", "\\"),
                       "--out", "Z:" + wroot.replace("/", "\\")])
            compare_sweep(f"rebuild {n}", lin, win, work)
        lgens = generations(lroot)
        wgens = generations(wroot)
        if len(wgens) != len(lgens):
            fail("rebuild", f"generations {wgens}, Linux {lgens}")
        lcur = read(os.path.join(lroot, "current.txt")).decode()
        wcur = read(os.path.join(wroot, "current.txt")).decode()
        if re.sub(r"[0-9]+", "N", wcur) != re.sub(r"[0-9]+", "N", lcur):
            fail("rebuild", f"current.txt {wcur!r}, Linux {lcur!r}")
        live = os.path.join(wroot, "generations", wcur.strip().split("/")[-1].split("\\")[-1])
        check_index_dirs("rebuild", linux_idx, live, work, lib, songs)
        lin = run([linux, "search", "--index", lroot, "--query", "abba"])
        win = run([a.wine, exe, "search", "--index", "Z:" + wroot.replace("/", "\\"), "--query", "abba"])
        lout = lin[1].decode("utf-8").replace(lroot, wroot).encode("utf-8")
        compare("search of an index root", (lin[0], lout, lin[2]), win, work)
        lin = run([linux, "prune-cache", "--out", lroot])
        win = run([a.wine, exe, "prune-cache", "--out", "Z:" + wroot.replace("/", "\\")])
        compare("prune-cache", lin, win, work)
        wgens = generations(wroot)
        if wgens != [os.path.basename(live)] or len(generations(lroot)) != 1:
            fail("prune-cache", f"generations left {wgens}, live {live}")
        lin, win = p.both(["rebuild", "--media-root", lib])
        compare("rebuild without --out", lin, win, work)

        check_one_folder(linux, exe, a.wine, work)
        check_large_library(linux, exe, a.wine, work, lib, songs)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    return outcome()


def generations(root):
    """The numbered generations of an index root (the folder may hold what
    the system's sweep lock needs besides them)."""
    return sorted(n for n in os.listdir(os.path.join(root, "generations")) if n.isdigit())


def compare_sweep(case, lin, win, work):
    """A sweep's lines. The PROGRESS lines that a 200 ms interval lets
    through depend on the speed of the run: the scan's "entries checked"
    lines are left out, and a run of lines of one status keeps only its first
    (the one every sweep prints); the rest must match."""
    def lines(out):
        kept, status = [], None
        for line in out.decode("utf-8").splitlines():
            if line.startswith("PROGRESS\t"):
                this = json.loads(line.split("\t", 1)[1])["status"]
                if "entries checked" in this or this == status:
                    continue
                status = this
            kept.append(line)
        return "\n".join(kept) + "\n"
    lrc, lout, lerr = lin
    wrc, wout, werr = win
    compare(case, (lrc, lines(lout).encode(), lerr), (wrc, lines(wout).encode(), werr), work)


if __name__ == "__main__":
    sys.exit(main())
