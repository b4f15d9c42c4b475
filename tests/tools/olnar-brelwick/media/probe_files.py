# Files whose type the probe must judge by more than a frame sync, made by
# independent tools.
#
#   probe_files.py make DIR     makes the files in DIR and prints one line per
#                               file: NAME PATH
#   probe_files.py read FILE    prints {"format": ffprobe's format name,
#                               "mutagen": mutagen's class name or "",
#                               "title": mutagen's ID3 title or "",
#                               "audio_md5": ffmpeg's MD5 of the decoded audio}
#
# Containers whose tags the library does not read, each with an MPEG or
# ADTS stream in its first kilobyte (plain, and behind an ID3v2 tag that
# mutagen puts in front):
#   mkv_mp3     Matroska whose attachment is an MP3 stream
#   nut_adts    NUT carrying an ADTS stream as it is
#   au_mp3      Sun AU, big-endian 16-bit PCM whose samples are MP3 bytes
#   w64_mp3     Wave64, the same in little-endian PCM
#   sox_adts    SoX, 32-bit PCM whose samples are ADTS bytes
#   ogg_flac    Ogg FLAC in short frames, whose headers pass for ADTS ones
# and an MPEG file whose APEv2 footer is damaged:
#   mp3_ape_footer_damaged   an ID3v1 tag, and an APEv2 tag (header and
#               footer, by mutagen) whose footer's size claims that the tag
#               starts 100 bytes into the file, where no header is
#   mp3_ape_headerless_damaged   no other tag, and mutagen's APEv2 tag with
#               its header removed and its footer's header flag cleared,
#               whose size claims that the items start 100 bytes into the
#               file
import json
import os
import struct
import subprocess
import sys

import mutagen
from mutagen.apev2 import APEv2
from mutagen.id3 import ID3, TIT2, TPE1

SINE = ["-f", "lavfi", "-i", "sine=f=440:d=0.25", "-ac", "1", "-ar", "44100"]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def with_id3v2(path):
    """A copy of `path` behind an ID3v2 tag."""
    out = os.path.join(os.path.dirname(path), "id3-" + os.path.basename(path))
    with open(path, "rb") as src, open(out, "wb") as dst:
        dst.write(src.read())
    tags = ID3()
    tags.add(TIT2(encoding=3, text="Lead Title"))
    tags.save(out, v1=0)
    return out


def make(folder):
    made = []
    mp3 = os.path.join(folder, "plain.mp3")
    ffmpeg(*SINE, "-c:a", "libmp3lame", "-id3v2_version", "0", mp3)
    adts = os.path.join(folder, "plain.aac")
    ffmpeg(*SINE, "-c:a", "aac", "-f", "adts", adts)

    def pcm_of(stream, fmt, out_fmt, codec, name):
        # Raw samples copied unchanged into the container: the stream's
        # bytes are its audio.
        out = os.path.join(folder, name)
        ffmpeg("-f", fmt, "-ar", "44100", "-ac", "1", "-i", stream, "-c:a", codec, "-f", out_fmt,
               out)
        return out

    unread = [
        ("mkv_mp3", os.path.join(folder, "attached.mkv")),
        ("nut_adts", os.path.join(folder, "adts.nut")),
        ("au_mp3", pcm_of(mp3, "s16be", "au", "pcm_s16be", "samples.au")),
        ("w64_mp3", pcm_of(mp3, "s16le", "w64", "pcm_s16le", "samples.w64")),
        ("sox_adts", pcm_of(adts, "s32le", "sox", "pcm_s32le", "samples.sox")),
        ("ogg_flac", os.path.join(folder, "flac.oga")),
    ]
    ffmpeg(*SINE, "-c:a", "libmp3lame", "-attach", mp3, "-metadata:s:t", "mimetype=audio/mpeg",
           "-f", "matroska", unread[0][1])
    ffmpeg("-i", adts, "-c:a", "copy", "-f", "nut", unread[1][1])
    ffmpeg(*SINE, "-c:a", "flac", "-frame_size", "256", "-f", "ogg", unread[5][1])
    for name, path in unread:
        made.append((name, path))
        made.append(("id3_" + name, with_id3v2(path)))

    def with_ape(name):
        """A copy of the MP3 closed by mutagen's APEv2 tag (header and footer)."""
        out = os.path.join(folder, name)
        with open(mp3, "rb") as src, open(out, "wb") as dst:
            dst.write(src.read())
        ape = APEv2()
        ape["Title"] = "Ape Title"
        ape["Custom Note"] = "stays"
        ape.save(out)
        return out

    damaged = with_ape("ape_footer_damaged.mp3")
    v1 = ID3()
    v1.add(TIT2(encoding=0, text="V1 Title"))
    v1.add(TPE1(encoding=0, text="V1 Artist"))
    v1.save(damaged, v1=2, v2_version=3)
    # mutagen wrote an ID3v2 tag too: drop it, keeping the ID3v1 tag.
    ID3(damaged).delete(damaged, delete_v1=False, delete_v2=True)
    with open(damaged, "r+b") as f:
        data = f.read()
        footer = len(data) - 128 - 32
        assert data[footer:footer + 8] == b"APETAGEX"
        flags = struct.unpack("<I", data[footer + 20:footer + 24])[0]
        assert flags & 0x80000000  # a header promised
        # The size counts the items and the footer: the header would start
        # 100 bytes into the audio.
        f.seek(footer + 12)
        f.write(struct.pack("<I", footer - 100))
        assert data[100:108] != b"APETAGEX"
    made.append(("mp3_ape_footer_damaged", damaged))

    headerless = with_ape("ape_headerless_damaged.mp3")
    with open(headerless, "rb") as f:
        data = bytearray(f.read())
    footer = len(data) - 32
    assert data[footer:footer + 8] == b"APETAGEX"
    size, _, flags = struct.unpack("<III", data[footer + 12:footer + 24])
    assert flags & 0x80000000  # mutagen writes a header: remove it
    header = footer + 32 - size - 32
    assert data[header:header + 8] == b"APETAGEX"
    del data[header:header + 32]
    footer -= 32
    # No header promised, and a size (items and footer) that claims that the
    # items start 100 bytes into the audio.
    data[footer + 12:footer + 16] = struct.pack("<I", len(data) - 100)
    data[footer + 20:footer + 24] = struct.pack("<I", flags & ~0x80000000)
    with open(headerless, "wb") as f:
        f.write(data)
    made.append(("mp3_ape_headerless_damaged", headerless))
    return made


def read(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=format_name",
                            "-of", "default=nw=1:nk=1", path], capture_output=True, text=True)
    md5 = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"],
                         capture_output=True, text=True)
    out = {"format": probe.stdout.strip(), "mutagen": "", "title": "",
           "audio_md5": md5.stdout.strip()}
    try:
        f = mutagen.File(path)
    except Exception:  # a file mutagen cannot read shows as no class
        f = None
    if f is not None:
        out["mutagen"] = type(f).__name__
        if isinstance(f.tags, ID3) and "TIT2" in f.tags:
            out["title"] = str(f.tags["TIT2"])
    return out


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        for name, path in make(sys.argv[2]):
            print(name, path)
    elif len(sys.argv) == 3 and sys.argv[1] == "read":
        print(json.dumps(read(sys.argv[2])))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
