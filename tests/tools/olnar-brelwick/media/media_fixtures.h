// Small real media files made once per test binary by independent tools
// (ffmpeg, flac/metaflac, opusenc, oggenc, mid3v2 and mutagen), plus an AIFF
// file with text chunks written here by hand, since no tool writes those.
//
//   const MediaFixture* f = find_media_fixture("flac_custom");
//   if (!f) GTEST_SKIP() << "tool missing";
//   std::string bytes = read_bytes(f->path);
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick::testing {

struct MediaFixture {
  std::string name;
  std::string path;
};

// A 1x1 PNG, worked out by hand (signature, IHDR, IDAT, IEND).
inline const std::string& tiny_png() {
  static const std::string png(
      "\x89PNG\r\n\x1a\n"
      "\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89"
      "\x00\x00\x00\x0dIDAT\x78\x9c\x63\x00\x01\x00\x00\x05\x00\x01\x0d\x0a\x2d\xb4"
      "\x00\x00\x00\x00IEND\xae\x42\x60\x82",
      67);
  return png;
}

inline std::string aiff_be16(unsigned v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string aiff_be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// FORM AIFF with COMM, an empty SSND and the four text chunks; odd chunks
// padded to even length.
inline std::string hand_made_aiff() {
  auto chunk = [](const std::string& id, const std::string& body) {
    std::string c = id + aiff_be32(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() % 2) c.push_back('\0');
    return c;
  };
  // 1 channel, 0 frames, 16 bits, 44100 Hz as an 80-bit extended float.
  std::string comm = aiff_be16(1) + aiff_be32(0) + aiff_be16(16) +
                     std::string("\x40\x0e\xac\x44\x00\x00\x00\x00\x00\x00", 10);
  std::string body = "AIFF" + chunk("COMM", comm) + chunk("NAME", "Aiff Title") +
                     chunk("AUTH", "Aiff Author") + chunk("(c) ", "2020 Owner") +
                     chunk("ANNO", "first note") + chunk("ANNO", "second") +
                     chunk("SSND", std::string(8, '\0'));
  return "FORM" + aiff_be32(static_cast<std::uint32_t>(body.size())) + body;
}

class MediaFixtures {
 public:
  MediaFixtures() { make(); }
  const std::vector<MediaFixture>& all() const { return fixtures_; }
  const MediaFixture* find(const std::string& name) const {
    for (const MediaFixture& f : fixtures_)
      if (f.name == name) return &f;
    return nullptr;
  }

 private:
  bool run(const std::string& command) {
    bool ok = std::system(command.c_str()) == 0;
    if (!ok) std::fprintf(stderr, "fixture command failed: %s\n", command.c_str());
    return ok;
  }
  std::string at(const std::string& file) { return "'" + dir_ / file + "'"; }
  void add(const std::string& name, const std::string& file, bool made) {
    if (made) fixtures_.push_back({name, dir_ / file});
  }
  std::string sine(const std::string& codec_and_format, const std::string& out) {
    return "ffmpeg -v error -y -f lavfi -i sine=f=440:d=0.3 -ac 1 -ar 44100 " +
           codec_and_format + " " + at(out);
  }
  std::string py(const std::string& script, const std::string& file) {
    return "/usr/bin/python3 -c '" + script + "' " + at(file);
  }

  void make() {
    const bool ffmpeg = tool_on_path("ffmpeg");
    const bool mutagen = run("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1");
    write_bytes(dir_ / "cover.png", tiny_png());

    // FLAC: mixed-case custom names, a duplicate ARTIST, TOTALTRACKS and a
    // PNG picture block.
    add("flac_custom", "custom.flac",
        ffmpeg && tool_on_path("metaflac") &&
            run(sine("-c:a flac -fflags +bitexact", "custom.flac")) &&
            run("metaflac --remove-all-tags --set-tag=TITLE=Flac\\ Song --set-tag=ARTIST=One "
                "--set-tag=ARTIST=Two --set-tag=MyTag=a --set-tag=mytag=b "
                "--set-tag=TRACKNUMBER=3 --set-tag=TOTALTRACKS=12 "
                "--set-tag=karaoke_provider=kv --import-picture-from=" +
                at("cover.png") + " " + at("custom.flac")));

    // MPEG with only an ID3v1 tag.
    add("mp3_id3v1", "v1.mp3",
        ffmpeg && run(sine("-c:a libmp3lame -id3v2_version 0 -write_id3v1 1 -metadata "
                           "title=V1\\ Title -metadata artist=V1\\ Artist -metadata album=V1\\ "
                           "Album -metadata date=1999 -metadata track=7 -metadata genre=Rock",
                           "v1.mp3")));

    // MPEG with an ID3v2.3 tag written by mutagen (UTF-16 text).
    add("mp3_id3v23", "v23.mp3",
        ffmpeg && mutagen && run(sine("-c:a libmp3lame -id3v2_version 0", "v23.mp3")) &&
            run(py("import sys\n"
                   "from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TCON, TXXX, COMM, APIC\n"
                   "t = ID3()\n"
                   "t.add(TIT2(encoding=1, text=\"V23 Title\"))\n"
                   "t.add(TPE1(encoding=1, text=\"V23 Artist\"))\n"
                   "t.add(TALB(encoding=1, text=\"V23 Album\"))\n"
                   "t.add(TRCK(encoding=1, text=\"3/12\"))\n"
                   "t.add(TCON(encoding=1, text=\"Pop\"))\n"
                   "t.add(COMM(encoding=1, lang=\"eng\", desc=\"\", text=\"A comment\"))\n"
                   "t.add(TXXX(encoding=1, desc=\"KARAOKE_PROVIDER\", text=\"sc\"))\n"
                   "t.add(APIC(encoding=0, mime=\"image/png\", type=3, desc=\"cover\", "
                   "data=open(sys.argv[2], \"rb\").read()))\n"
                   "t.save(sys.argv[1], v2_version=3)\n",
                   "v23.mp3") +
                " " + at("cover.png")));

    // Ogg Opus with comments.
    add("opus", "tags.opus",
        ffmpeg && tool_on_path("opusenc") && run(sine("-c:a pcm_s16le", "for_opus.wav")) &&
            run("opusenc --quiet --title 'Opus Title' --artist 'Opus Artist' --album 'Opus "
                "Album' --comment KARAOKE_PROVIDER=cb --comment TRACKNUMBER=5 " +
                at("for_opus.wav") + " " + at("tags.opus")));

    // Ogg Vorbis, tagged by mutagen.
    add("vorbis", "tags.ogg",
        ffmpeg && tool_on_path("oggenc") && mutagen &&
            run(sine("-c:a pcm_s16le", "for_ogg.wav")) &&
            run("oggenc --quiet -t 'Ogg Title' -a 'Ogg Artist' -o " + at("tags.ogg") + " " +
                at("for_ogg.wav")) &&
            run(py("import sys\n"
                   "from mutagen.oggvorbis import OggVorbis\n"
                   "f = OggVorbis(sys.argv[1])\n"
                   "f[\"karaoke_provider\"] = [\"zz\"]\n"
                   "f[\"GENRE\"] = [\"Jazz\", \"Blues\"]\n"
                   "f.save()\n",
                   "tags.ogg")));

    // WAV with a LIST INFO chunk (ffmpeg) and an "id3 " chunk (mutagen).
    add("wav", "tags.wav",
        ffmpeg && mutagen &&
            run(sine("-c:a pcm_s16le -metadata title=Info\\ Title -metadata artist=Info\\ "
                     "Artist -metadata album=Info\\ Album",
                     "tags.wav")) &&
            run(py("import sys\n"
                   "from mutagen.wave import WAVE\n"
                   "from mutagen.id3 import TIT2, TXXX\n"
                   "f = WAVE(sys.argv[1])\n"
                   "f.add_tags()\n"
                   "f.tags.add(TIT2(encoding=3, text=\"Id3 Title\"))\n"
                   "f.tags.add(TXXX(encoding=3, desc=\"KARAOKE_PROVIDER\", text=\"sc\"))\n"
                   "f.save()\n",
                   "tags.wav")));

    // AIFF with text chunks, by hand.
    write_bytes(dir_ / "text.aiff", hand_made_aiff());
    add("aiff_text", "text.aiff", true);

    // ADTS AAC without tags.
    add("adts", "plain.aac", ffmpeg && run(sine("-c:a aac -f adts", "plain.aac")));

    // FLAC without any comment block.
    add("flac_bare", "bare.flac",
        ffmpeg && tool_on_path("metaflac") && run(sine("-c:a flac", "bare.flac")) &&
            run("metaflac --remove --block-type=VORBIS_COMMENT " + at("bare.flac")));
  }

  ScratchDir dir_;
  std::vector<MediaFixture> fixtures_;
};

// Made on first use and kept for the test binary's life.
inline const MediaFixtures& media_fixtures() {
  static const MediaFixtures fixtures;
  return fixtures;
}
inline const MediaFixture* find_media_fixture(const std::string& name) {
  return media_fixtures().find(name);
}

}  // namespace olnar::brelwick::testing
