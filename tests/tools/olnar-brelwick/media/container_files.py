# One small tagged file per container the tag library serves, made by
# independent tools, for tests that run every container through the same
# property.
#
#   container_files.py DIR    makes the files in DIR and prints one line per
#                             file: NAME PATH
#
# DSF and DSDIFF files are built by the tests themselves (no tool here
# writes either). Exits non-zero when a tool is missing.
import contextlib
import io
import os
import subprocess
import sys

import mutagen
from mutagen.apev2 import APEv2
from mutagen.mp4 import MP4, MP4Cover

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_matrix  # noqa: E402  (its fixtures cover the generic containers)

TAK_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tak", "make_tak.py")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def ape_items(path):
    try:
        tags = APEv2(path)
    except mutagen.apev2.APENoHeaderError:
        tags = APEv2()
    tags["Title"] = "Ape Title"
    tags["Artist"] = "Ape Artist"
    tags["Custom Note"] = "stays"
    tags.save(path)


def make(folder):
    made = []

    def put(name, path):
        made.append((name, path))

    # The generic containers, as the edit matrix makes them (it prints
    # each path; the list below is this script's output).
    for name in ("mp3_v23_v1", "adts_id3", "wav_info", "aiff", "flac_padding", "ogg_vorbis",
                 "opus"):
        with contextlib.redirect_stdout(io.StringIO()):
            edit_matrix.make(folder, name)
        put(name, os.path.join(folder, name + "." + edit_matrix.EXTENSIONS[name]))

    wav = os.path.join(folder, "src.wav")
    edit_matrix.sine(wav, "-c:a", "pcm_s16le")
    stereo = os.path.join(folder, "stereo.wav")
    edit_matrix.sine(stereo, "-c:a", "pcm_s16le", "-ac", "2")

    # An MPEG file whose only tag is an APEv2 tag at its end.
    mp3_ape = os.path.join(folder, "ape_only.mp3")
    edit_matrix.sine(mp3_ape, "-c:a", "libmp3lame", "-id3v2_version", "0")
    ape_items(mp3_ape)
    put("mp3_ape_only", mp3_ape)

    spx = os.path.join(folder, "speex.spx")
    run("speexenc", "--quiet", wav, spx)
    f = mutagen.File(spx)
    f.tags["TITLE"] = ["Speex Title"]
    f.tags["ARTIST"] = ["Speex Artist"]
    f.save()
    put("speex", spx)

    m4a = os.path.join(folder, "tags.m4a")
    edit_matrix.sine(m4a, "-c:a", "aac", "-metadata", "title=M4a Title", "-metadata",
                     "artist=M4a Artist")
    f = MP4(m4a)
    f["covr"] = [MP4Cover(edit_matrix.PNG, imageformat=MP4Cover.FORMAT_PNG)]
    f["----:com.apple.iTunes:MyTag"] = [b"custom"]
    f.save()
    put("m4a", m4a)

    wv = os.path.join(folder, "tags.wv")
    run("wavpack", "-q", "-y", "-w", "Artist=Wv Artist", "-w", "Title=Wv Title", stereo, "-o", wv)
    put("wavpack", wv)

    mpc = os.path.join(folder, "tags.mpc")
    run("mpcenc", "--silent", "--overwrite", "--artist", "Mpc Artist", "--title", "Mpc Title",
        stereo, mpc)
    put("musepack", mpc)

    # No tool here encodes Monkey's Audio: its signature and version, and
    # the tag mutagen appends.
    ape = os.path.join(folder, "tags.ape")
    with open(ape, "wb") as out:
        out.write(b"MAC \x96\x0f" + bytes(200))
    ape_items(ape)
    put("monkeys", ape)

    tak = os.path.join(folder, "tags.tak")
    run(sys.executable, TAK_SCRIPT, tak, "--audio", "4000", "--tag", "Title=Tak Title",
        "--tag", "Artist=Tak Artist")
    put("tak", tak)

    caf = os.path.join(folder, "tags.caf")
    edit_matrix.sine(caf, "-c:a", "pcm_s16le", "-f", "caf", "-metadata", "title=Caf Title",
                     "-metadata", "artist=Caf Artist")
    put("caf", caf)

    wma = os.path.join(folder, "tags.wma")
    edit_matrix.sine(wma, "-c:a", "wmav2", "-b:a", "64k", "-metadata", "title=Wma Title",
                     "-metadata", "artist=Wma Artist")
    put("asf", wma)
    return made


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: container_files.py DIR")
    for name, path in make(sys.argv[1]):
        print(name, path)


if __name__ == "__main__":
    main()
