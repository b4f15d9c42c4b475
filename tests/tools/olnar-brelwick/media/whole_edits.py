# Files on which an edit used to change what it did not name, or to write
# part of itself before it was refused, made by ffmpeg and mutagen (and by
# hand where no tool writes the bytes wanted).
#
#   whole_edits.py make DIR   makes every fixture in DIR and prints one line
#                             NAME PATH per file
import os
import struct
import sys

import mutagen
from mutagen.flac import FLAC
from mutagen.id3 import APIC, ID3, TIT2
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_matrix  # noqa: E402
import secondary_tags  # noqa: E402


def mp3(path, *extra):
    edit_matrix.sine(path, "-c:a", "libmp3lame", *extra)


def ape_without_header_flag(items):
    # The footer no longer says a header is there, but the header still is.
    tag = secondary_tags.ape_tag(items)
    footer = tag[-32:]
    flags = struct.unpack("<I", footer[20:24])[0] & ~0x80000000
    return tag[:-32] + footer[:20] + struct.pack("<I", flags) + footer[24:]


V1 = secondary_tags.id3v1("V1 Title", "V1 Artist", "V1 Album", "1990", "V1 comment", 6, 17)
APE = [("Title", "Ape Title"), ("Artist", "Ape Artist"), ("Track", "5")]


def make(folder):
    made = {}

    def path_of(name, ext):
        made[name] = os.path.join(folder, name + "." + ext)
        return made[name]

    # ffmpeg keeps a comment in a TXXX frame, which the report does not show
    # as the comment; its ID3v1 tag holds it in the comment field.
    mp3(path_of("mp3_txxx_comment", "mp3"), "-metadata", "title=Ff Title",
        "-metadata", "artist=Ff Artist", "-metadata", "comment=Ff comment",
        "-write_id3v1", "1")
    # An ID3v2 tag that holds only a picture, beside a full ID3v1 tag.
    p = path_of("mp3_picture_only", "mp3")
    mp3(p, "-id3v2_version", "0")
    tags = ID3()
    tags.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=edit_matrix.PNG))
    tags.save(p, v2_version=3)
    secondary_tags.append(p, V1)
    # A WAV whose id3 chunk holds only the title, beside INFO with an artist
    # and a comment.
    p = path_of("wav_title_only", "wav")
    edit_matrix.sine(p, "-c:a", "pcm_s16le", "-fflags", "+bitexact",
                     "-metadata", "artist=Info Artist", "-metadata", "comment=Info comment")
    f = mutagen.File(p)
    f.add_tags()
    f.tags.add(TIT2(encoding=3, text="Id3 Title"))
    f.save()
    # APEv2 {Track 4} and ID3v1 {Title T}, no ID3v2 tag.
    p = path_of("mp3_ape_track_v1_title", "mp3")
    mp3(p, "-id3v2_version", "0")
    secondary_tags.append(p, secondary_tags.ape_tag([("Track", "4")]) +
                          secondary_tags.id3v1("T", "", "", "", "", 0, 255)[:125] + b"\0\0\xff")
    # An ID3v1 artist that is the cut copy of the APEv2 one.
    p = path_of("mp3_cut_v1_artist", "mp3")
    mp3(p, "-id3v2_version", "0")
    secondary_tags.append(p, secondary_tags.ape_tag([("Artist", "A" * 29 + "xy")]) +
                          secondary_tags.id3v1("T", "A" * 29 + "x", "", "", "", 0, 255)[:125] +
                          b"\0\0\xff")
    # Layouts the tail writers cannot rewrite: the APEv2 tag after the ID3v1
    # tag; two APEv2 tags in a row; a footer that lost its header flag while
    # the header stays (MPEG and ADTS).
    # The title is the only item of the tag an edit clearing it finds last.
    for name, tail in (("mp3_ape_after_v1", V1 + secondary_tags.ape_tag([("Title", "Ape")])),
                       ("mp3_two_apes", secondary_tags.ape_tag(APE) +
                        secondary_tags.ape_tag([("Title", "Second")]) + V1),
                       ("mp3_ape_lost_header_flag", ape_without_header_flag(APE) + V1)):
        p = path_of(name, "mp3")
        mp3(p, "-metadata", "title=Id3 Title", "-metadata", "album=Id3 Album")
        secondary_tags.append(p, tail)
    p = path_of("adts_ape_lost_header_flag", "aac")
    edit_matrix.sine(p, "-c:a", "aac", "-f", "adts")
    tags = ID3()
    tags.add(TIT2(encoding=3, text="Id3 Title"))
    tags.save(p, v2_version=4)
    secondary_tags.append(p, ape_without_header_flag(APE) + V1)
    # INFO past the 4,096 items its writer takes, beside an id3 chunk.
    p = path_of("wav_huge_info", "wav")
    edit_matrix.sine(p, "-c:a", "pcm_s16le", "-fflags", "+bitexact")
    f = mutagen.File(p)
    f.add_tags()
    f.tags.add(TIT2(encoding=3, text="Id3 Title"))
    f.save()
    edit_matrix.reshape_riff(p, little=True,
                             extra=edit_matrix.info_list(*[(b"ICMT", "c%d" % i)
                                                           for i in range(4100)]))
    # 256 bytes of ADTS whose first bytes read "TAG", closed by an ID3v1 tag.
    p = path_of("adts_tag_head", "aac")
    edit_matrix.sine(p, "-c:a", "aac", "-f", "adts")
    frames = open(p, "rb").read()
    head = b"TAG" + frames[:125]
    open(p, "wb").write(head + V1)
    # Vorbis comments a tagger saved with padding.
    edit_matrix.sine(path_of("ogg_padded", "ogg"), "-c:a", "libvorbis")
    edit_matrix.sine(path_of("opus_padded", "opus"), "-c:a", "libopus", "-ar", "48000")
    edit_matrix.sine(path_of("flac_padded", "flac"), "-c:a", "flac")
    for name, cls in (("ogg_padded", OggVorbis), ("opus_padded", OggOpus),
                      ("flac_padded", FLAC)):
        f = cls(made[name])
        f["TITLE"] = "Padded Title"
        f["ARTIST"] = "Padded Artist"
        f.save(padding=lambda info: 1000)
    for name, path in made.items():
        print(name, path)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "make":
        raise SystemExit(__doc__)
    make(sys.argv[2])
