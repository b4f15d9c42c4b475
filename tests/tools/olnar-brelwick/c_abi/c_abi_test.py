# The shared tag library as parent applications use it: a C program and a
# Python ctypes client inspect and edit real files made here by ffmpeg,
# mid3v2 and mutagen, and must answer byte for byte what brelwick-run (the
# statically linked entry) answers. CTest passes the programs in the
# environment:
#   OLNAR_SHARED_LIB   the shared library
#   OLNAR_C_CLIENT     brelwick-c-client
#   OLNAR_CTYPES_CLIENT  ctypes_client.py
#   OLNAR_BRELWICK_RUN brelwick-run
#   OLNAR_PRELOAD      what python must preload to load a sanitized library
#                      (empty otherwise)
#
#   c_abi_test.py --wine WINE [unittest arguments]
# runs the Windows C client (OLNAR_C_CLIENT, beside olnar_brelwick.dll)
# through WINE instead: it must edit the files as the Linux readers expect,
# and, when OLNAR_BRELWICK_RUN gives the Linux build's brelwick-run, answer
# and edit byte for byte as it does.
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import mutagen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media"))
import edit_matrix  # noqa: E402
import secondary_tags  # noqa: E402

LIB = os.environ.get("OLNAR_SHARED_LIB", "")
C_CLIENT = os.environ.get("OLNAR_C_CLIENT", "")
CTYPES_CLIENT = os.environ.get("OLNAR_CTYPES_CLIENT", "")
RUN = os.environ.get("OLNAR_BRELWICK_RUN", "")
PRELOAD = os.environ.get("OLNAR_PRELOAD", "")
WINE = ""
if __name__ == "__main__" and sys.argv[1:2] == ["--wine"] and len(sys.argv) > 2:
    WINE = sys.argv[2]
    del sys.argv[1:3]

STREAM_FAILED = b'{"ok":false,"error":"Caller stream operation failed or was cancelled"}\n'
OP_WRITE, OP_SET_LENGTH, OP_FLUSH = 1, 4, 5

EDITS = {"title": "Edited Title \u00e9", "artist": "Edited Artist"}


def have(tool):
    return shutil.which(tool) is not None


def run(*args, env=None):
    return subprocess.run(list(args), capture_output=True, env=env, check=False)


def sine(path, *codec):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.4",
                    "-ac", "1", "-ar", "44100", *codec, path], check=True)


def make_fixtures(folder):
    """name -> path of a freshly made file with tags."""
    made = {}
    mp3 = os.path.join(folder, "id3v2.mp3")
    sine(mp3, "-c:a", "libmp3lame", "-id3v2_version", "0")
    subprocess.run(["mid3v2", "-t", "Mp3 Title", "-a", "Mp3 Artist", "-A", "Mp3 Album",
                    "-T", "3/12", "--TXXX", "KARAOKE_PROVIDER:sc", mp3], check=True)
    made["mp3"] = mp3
    flac = os.path.join(folder, "tags.flac")
    sine(flac, "-c:a", "flac", "-fflags", "+bitexact", "-metadata", "title=Flac Title",
         "-metadata", "artist=Flac Artist", "-metadata", "KARAOKE_PROVIDER=kv")
    made["flac"] = flac
    m4a = os.path.join(folder, "tags.m4a")
    sine(m4a, "-c:a", "aac", "-fflags", "+bitexact", "-metadata", "title=M4a Title",
         "-metadata", "artist=M4a Artist", "-metadata", "album=M4a Album")
    made["m4a"] = m4a
    return made


def audio_md5(path):
    r = run("ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-")
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def windows_path(linux_path):
    """The path a Windows program under Wine sees for a Linux path (its drive
    Z: is the Unix root)."""
    return "Z:" + os.path.abspath(linux_path).replace("/", "\\")


def c_client(*args):
    if not WINE:
        return run(C_CLIENT, *args)
    return run(WINE, C_CLIENT, *(windows_path(a) if os.path.exists(a) else a for a in args))


def skip_without_wine():
    if WINE and run(WINE, "--version").returncode == 127:
        raise unittest.SkipTest("Wine is absent")


def other_tags(path, edited):
    """Every tag item of the file but the edited ones, as mutagen reads it
    (an ID3 frame by its text: a rewrite may choose another encoding)."""
    tags = mutagen.File(path).tags
    return sorted((key, repr(getattr(value, "text", value))) for key, value in tags.items()
                  if key not in edited)


# The keys under which each container stores the edited items.
EDITED_KEYS = {"mp3": {"TIT2", "TPE1"}, "flac": {"title", "artist"},
               "m4a": {"\xa9nam", "\xa9ART"}}


def ctypes_client_env():
    env = dict(os.environ)
    if PRELOAD:
        # A sanitized library needs its runtime first in the process; python
        # itself is not instrumented and keeps its memory until exit.
        env["LD_PRELOAD"] = PRELOAD
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


CLIENTS = {
    "c": c_client,
    "python": lambda *args: run("/usr/bin/python3", CTYPES_CLIENT, LIB, *args,
                                env=ctypes_client_env()),
}


@unittest.skipUnless(have("ffmpeg") and have("mid3v2"), "ffmpeg or mid3v2 is absent")
class ClientsAnswerAsTheStaticEntry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_without_wine()
        cls.dir = tempfile.mkdtemp(prefix="olnar-c-abi-")
        cls.fixtures = make_fixtures(cls.dir)
        cls.edits = os.path.join(cls.dir, "edits.json")
        with open(cls.edits, "w", encoding="utf-8") as f:
            json.dump(EDITS, f, ensure_ascii=False)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def copy(self, name, tag):
        src = self.fixtures[name]
        dst = os.path.join(self.dir, tag + "-" + os.path.basename(src))
        shutil.copyfile(src, dst)
        return dst

    def answer(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stderr, b"")
        return result.stdout

    def check_client(self, client):
        for name, original in self.fixtures.items():
            with self.subTest(file=name):
                # Inspection: the same bytes as the static entry, and a report.
                inspected = self.answer(CLIENTS[client](original))
                self.assertTrue(json.loads(inspected)["ok"], inspected)
                if RUN:
                    self.assertEqual(inspected, self.answer(run(RUN, original)))

                # Edit: same answer and same file as the static entry's edit.
                mine = self.copy(name, client)
                edited = self.answer(CLIENTS[client](mine, self.edits))
                self.assertTrue(json.loads(edited)["ok"], edited)
                if RUN:
                    theirs = self.copy(name, "run")
                    self.assertEqual(edited, self.answer(run(RUN, theirs, self.edits)))
                    self.assertEqual(file_bytes(mine), file_bytes(theirs))
                # A fresh inspection answers what the edit answered.
                self.assertEqual(self.answer(CLIENTS[client](mine)), edited)
                # Independent readers: mutagen sees the new title, ffmpeg the
                # same decoded audio.
                tags = mutagen.File(mine, easy=True)
                self.assertEqual(tags["title"], [EDITS["title"]])
                self.assertEqual(tags["artist"], [EDITS["artist"]])
                self.assertEqual(audio_md5(mine), audio_md5(original))
                # The items the edit did not name are as they were.
                self.assertEqual(other_tags(mine, EDITED_KEYS[name]),
                                 other_tags(original, EDITED_KEYS[name]))

    def test_c_client(self):
        self.check_client("c")

    @unittest.skipIf(WINE, "the Windows build has only the C client")
    def test_ctypes_client(self):
        self.check_client("python")


@unittest.skipUnless(have("ffmpeg"), "ffmpeg is absent")
@unittest.skipUnless(RUN, "no brelwick-run to compare with")
class WholeEdits(unittest.TestCase):
    """Edits that the writers refuse after a first tag was saved, echoes of
    the report, and a tag that shows through once the edit empties another
    (whole_edits.py makes the files): the client answers and writes what the
    static entry does, and a refused edit keeps every byte."""

    # (fixture, document; None for the echo of the report's fields)
    CASES = [("mp3_ape_after_v1", {"title": ""}), ("mp3_two_apes", {"title": ""}),
             ("wav_huge_info", {"comment": "new"}),
             ("mp3_ape_track_v1_title", {"title": "", "track": ""}),
             ("mp3_picture_only", None), ("wav_title_only", None), ("ogg_padded", None),
             ("flac_padded", {"title": "Padded Title"})]

    @classmethod
    def setUpClass(cls):
        skip_without_wine()
        cls.dir = tempfile.mkdtemp(prefix="whole-edits-")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media",
                              "whole_edits.py")
        made = subprocess.run(["/usr/bin/python3", script, "make", cls.dir],
                              capture_output=True, check=True)
        cls.files = dict(line.split() for line in made.stdout.decode().splitlines())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_client_writes_whole_or_nothing(self):
        for name, doc in self.CASES:
            with self.subTest(file=name):
                original = self.files[name]
                report = json.loads(run(RUN, original).stdout)
                edits = os.path.join(self.dir, name + ".json")
                with open(edits, "w", encoding="utf-8") as f:
                    json.dump(report["fields"] if doc is None else doc, f)
                copies = {}
                for who in ("client", "run"):
                    copies[who] = os.path.join(self.dir, who + "-" + os.path.basename(original))
                    shutil.copyfile(original, copies[who])
                mine = c_client(copies["client"], edits)
                self.assertEqual(mine.returncode, 0, mine.stderr.decode(errors="replace"))
                theirs = run(RUN, copies["run"], edits)
                self.assertEqual(mine.stdout, theirs.stdout)
                self.assertEqual(file_bytes(copies["client"]), file_bytes(copies["run"]))
                answer = json.loads(mine.stdout)
                if doc is None or not answer["ok"]:
                    self.assertEqual(file_bytes(copies["client"]), file_bytes(original))
                else:
                    for field, value in doc.items():
                        self.assertEqual(answer["fields"].get(field, ""), value)


def noise(path, seconds, *codec):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "anoisesrc=c=pink:a=0.5:d=%d" % seconds, "-ac", "2", "-ar", "44100",
                    *codec, path], check=True)


def png_picture(size, description):
    """New artwork of `size` bytes: a 1x1 PNG and filler."""
    head = edit_matrix.PNG
    data = head + bytes((i * 131) & 0xFF for i in range(len(head), size))
    return {"mime": "image/png", "type": 3, "description": description,
            "data": base64.b64encode(data).decode()}


@unittest.skipUnless(have("ffmpeg"), "ffmpeg is absent")
@unittest.skipUnless(RUN, "no brelwick-run to compare with")
class LargeEdits(unittest.TestCase):
    """Edits of files of several MiB, through the client's own file calls:
    a tag that grows or shrinks by MiB moves the audio behind it through
    many buffers, an Ogg comment packet that takes more pages renumbers
    every later page, and a refused edit of a large file keeps every byte.
    Each edit is done in turn on the client's copy and on brelwick-run's:
    same answers and same bytes after every step, the answer is what a
    fresh inspection shows, mutagen reads the named fields and ffmpeg
    decodes the same audio."""

    @classmethod
    def setUpClass(cls):
        skip_without_wine()
        cls.dir = tempfile.mkdtemp(prefix="large-edits-")
        cls.files = {}

        def path_of(name):
            cls.files[name] = os.path.join(cls.dir, name)
            return cls.files[name]
        noise(path_of("long.mp3"), 90, "-c:a", "libmp3lame", "-b:a", "320k",
              "-metadata", "title=Long Mp3", "-write_id3v1", "1")
        noise(path_of("long.ogg"), 60, "-c:a", "libvorbis", "-q:a", "8",
              "-metadata", "title=Long Ogg")
        noise(path_of("long.flac"), 30, "-c:a", "flac", "-metadata", "title=Long Flac")
        # The APEv2 tag after the ID3v1 tag: no tail writer rewrites it, so
        # clearing the title it holds is refused, the ID3v2 tag unwritten.
        refused = path_of("refused.mp3")
        shutil.copyfile(cls.files["long.mp3"], refused)
        with open(refused, "ab") as f:
            f.write(secondary_tags.ape_tag([("Title", "Ape Title")]))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def edit_both(self, copies, step, doc):
        edits = os.path.join(self.dir, "step-%d.json" % step)
        with open(edits, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        mine = c_client(copies["client"], edits)
        self.assertEqual(mine.returncode, 0, mine.stderr.decode(errors="replace"))
        theirs = run(RUN, copies["run"], edits)
        self.assertEqual(mine.stdout, theirs.stdout)
        self.assertEqual(file_bytes(copies["client"]), file_bytes(copies["run"]))
        return json.loads(mine.stdout)

    def walk(self, name, docs):
        original = self.files[name]
        copies = {who: os.path.join(self.dir, who + "-" + name) for who in ("client", "run")}
        for path in copies.values():
            shutil.copyfile(original, path)
        sound = audio_md5(original)
        for step, doc in enumerate(docs):
            with self.subTest(file=name, step=step):
                before = file_bytes(copies["client"])
                report = json.loads(c_client(copies["client"]).stdout)
                answer = self.edit_both(copies, step, report["fields"] if doc is None else doc)
                self.assertTrue(answer["ok"], answer)
                if doc is None:
                    self.assertEqual(file_bytes(copies["client"]), before)
                    continue
                self.assertEqual(json.loads(c_client(copies["client"]).stdout), answer)
                self.assertEqual(audio_md5(copies["client"]), sound)
                tags = mutagen.File(copies["client"], easy=True)
                for field in ("title", "artist"):
                    if field in doc:
                        self.assertEqual(tags.get(field, [""]), [doc[field]])
                pictures = [p["description"] for p in doc.get("__artwork", [])]
                self.assertEqual([p["description"] for p in answer["artwork"]], pictures)
        return copies

    def test_a_tag_that_grows_and_shrinks_by_mebibytes(self):
        big = png_picture(3 << 20, "Big")
        self.walk("long.mp3", [{"title": "Longer Title", "__artwork": [big]}, None,
                               {"__artwork": [png_picture(1000, "Small")]},
                               {"artist": "Artist", "__artwork": []}])
        self.walk("long.flac", [{"__artwork": [big], "artist": "Flac Artist"},
                                {"__artwork": []}, None])

    def test_an_ogg_comment_packet_over_many_pages(self):
        self.walk("long.ogg", [{"title": "Longer", "__artwork": [png_picture(400000, "Cover")]},
                               None, {"__artwork": [], "artist": "Ogg Artist"}])

    def test_a_refused_edit_keeps_every_byte(self):
        copies = {who: os.path.join(self.dir, who + "-refused.mp3") for who in ("client", "run")}
        for path in copies.values():
            shutil.copyfile(self.files["refused.mp3"], path)
        answer = self.edit_both(copies, 99, {"title": "", "__artwork": [png_picture(2 << 20, "A")]})
        self.assertFalse(answer["ok"], answer)
        self.assertEqual(file_bytes(copies["client"]), file_bytes(self.files["refused.mp3"]))


@unittest.skipUnless(have("ffmpeg"), "ffmpeg is absent")
@unittest.skipUnless(RUN, "no brelwick-run to compare with")
class CEntryContract(unittest.TestCase):
    """Through the C entry: failures mid-edit, no request, one answer."""

    @classmethod
    def setUpClass(cls):
        skip_without_wine()
        cls.dir = tempfile.mkdtemp(prefix="olnar-c-abi-")
        # A WMA file: its header is rewritten by the staged span writer.
        cls.wma = os.path.join(cls.dir, "song.wma")
        sine(cls.wma, "-c:a", "wmav2", "-b:a", "64k", "-metadata", "title=Short")
        cls.edits = os.path.join(cls.dir, "grow.json")
        with open(cls.edits, "w", encoding="utf-8") as f:
            json.dump({"title": "A much longer title " * 20}, f)
        # The reference: the same edit done completely by the static entry.
        cls.done = os.path.join(cls.dir, "done.wma")
        shutil.copyfile(cls.wma, cls.done)
        r = run(RUN, cls.done, cls.edits)
        assert r.returncode == 0 and json.loads(r.stdout)["ok"], r.stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def fail_at(self, operation, nth):
        path = os.path.join(self.dir, "fail-%d-%d.wma" % (operation, nth))
        shutil.copyfile(self.wma, path)
        r = c_client("--fail", "%d:%d" % (operation, nth), path, self.edits)
        # The client exits 3 unless exactly one answer came.
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, STREAM_FAILED)
        return file_bytes(path)

    def test_the_edit_grows_the_file(self):
        self.assertGreater(len(file_bytes(self.done)), len(file_bytes(self.wma)))

    def test_failed_set_length_leaves_the_file_untouched(self):
        # The length grows before anything moves: a full disk or a refusing
        # caller is found while the file is still as it was.
        self.assertEqual(self.fail_at(OP_SET_LENGTH, 1), file_bytes(self.wma))

    def test_failed_first_move_leaves_every_old_byte_in_place(self):
        # Grown, but no byte was moved yet: the old file is a prefix of it.
        old, done = file_bytes(self.wma), file_bytes(self.done)
        left = self.fail_at(OP_WRITE, 1)
        self.assertEqual(len(left), len(done))
        self.assertEqual(left[:len(old)], old)

    def test_failed_flush_comes_after_every_byte_was_written(self):
        self.assertEqual(self.fail_at(OP_FLUSH, 1), file_bytes(self.done))

    def test_failed_flush_of_a_generic_edit_is_no_refusal(self):
        # An MPEG edit is saved span by span, each flushed; a failing flush
        # answers the stream's failure (not "failed to write Mpeg file",
        # which would pass a written file for an untouched one), and after
        # the last one the file holds the whole edit.
        mp3 = os.path.join(self.dir, "song.mp3")
        sine(mp3, "-c:a", "libmp3lame", "-metadata", "title=Short")
        done = os.path.join(self.dir, "song-done.mp3")
        shutil.copyfile(mp3, done)
        reference = run(RUN, done, self.edits).stdout
        self.assertTrue(json.loads(reference)["ok"], reference)
        last = None
        for nth in range(1, 10):
            path = os.path.join(self.dir, "flush-%d.mp3" % nth)
            shutil.copyfile(mp3, path)
            r = c_client("--fail", "%d:%d" % (OP_FLUSH, nth), path, self.edits)
            self.assertEqual(r.returncode, 0, r.stderr)
            if r.stdout != STREAM_FAILED:
                # Fewer flushes than nth: the edit went through untouched.
                self.assertEqual(r.stdout, reference)
                break
            last = file_bytes(path)
        self.assertIsNotNone(last)
        self.assertEqual(last, file_bytes(done))

    def test_no_request_calls_nothing(self):
        r = c_client("--no-request", self.wma)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"")

    def test_one_answer_for_errors_too(self):
        # A file no reader knows and a bad edits document: each one answer.
        junk = os.path.join(self.dir, "junk.bin")
        with open(junk, "wb") as f:
            f.write(b"0123456789abcdefghij")
        bad = os.path.join(self.dir, "bad.json")
        with open(bad, "wb") as f:
            f.write(b'{"title":')
        for args in ([junk], [junk, bad], [self.wma, bad]):
            with self.subTest(args=args):
                r = c_client(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, run(RUN, *args).stdout)
                self.assertFalse(json.loads(r.stdout)["ok"])


@unittest.skipUnless(have("nm"), "nm is absent")
class SharedLibraryExports(unittest.TestCase):
    def test_only_the_entry_is_exported(self):
        r = run("nm", "-D", "--defined-only", LIB)
        self.assertEqual(r.returncode, 0, r.stderr)
        names = [line.split()[-1] for line in r.stdout.decode().splitlines() if line.strip()]
        self.assertEqual(names, ["run_media_adapter"])

    def test_the_entry_is_a_c_function(self):
        r = run("nm", "-D", "--defined-only", LIB)
        self.assertIn(" T run_media_adapter", r.stdout.decode())


if __name__ == "__main__":
    needed = (("OLNAR_SHARED_LIB", LIB), ("OLNAR_C_CLIENT", C_CLIENT),
              ("OLNAR_CTYPES_CLIENT", CTYPES_CLIENT), ("OLNAR_BRELWICK_RUN", RUN))
    if WINE:
        needed = needed[1:2]
    for var, value in needed:
        if not value:
            sys.exit("c_abi_test.py: %s is not set" % var)
    unittest.main()
