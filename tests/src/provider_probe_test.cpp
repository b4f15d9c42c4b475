// The provider tag probe over real files: tags written by hand and by
// independent tools (mid3v2, mutagen), files that must not be opened, and a
// build whose rows take the tag's code.
#include "src/provider_probe.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "src/build.h"
#include "src/index_files.h"
#include "tests/src/indexer_test_support.h"

namespace olnar::indexer {
namespace {

using testing::put_file;
using testing::built_providers_by_artist;
using testing::TempDir;
using Kind = ProviderProbe::Kind;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string syncsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
          static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}

// A version-3 TXXX frame with Latin-1 text; `flags` is the two flag bytes.
std::string txxx(const std::string& description, const std::string& value,
                 std::string flags = std::string(2, '\0')) {
  std::string body = std::string(1, '\0') + description + std::string(1, '\0') + value;
  return "TXXX" + be32(static_cast<std::uint32_t>(body.size())) + flags + body;
}
std::string id3v23(const std::string& frames) {
  return std::string("ID3\x03\x00\x00", 6) + syncsafe(static_cast<std::uint32_t>(frames.size())) +
         frames;
}
// A few bytes of MPEG audio behind the tag; the probe never reads them.
const std::string kAudio(64, '\xAA');

ProviderProbe probe(const std::string& path) { return probe_karaoke_provider(path); }

void expect_probe(const std::string& path, Kind kind, const std::string& code = "") {
  ProviderProbe p = probe(path);
  EXPECT_EQ(static_cast<int>(p.kind), static_cast<int>(kind)) << path;
  EXPECT_EQ(p.code, code) << path;
}

TEST(ProviderProbe, Id3RouteTable) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
    const char* code;
  } cases[] = {
      {"one.mp3", id3v23(txxx("KARAOKE_PROVIDER", "sc")), Kind::Code, "SC"},
      {"padded.mp3", id3v23(txxx("KARAOKE_PROVIDER", " \tsbi ") + std::string(20, '\0')),
       Kind::Code, "SBI"},
      {"uncatalogued.mp3", id3v23(txxx("KARAOKE_PROVIDER", "zz")), Kind::Code, "ZZ"},
      {"second.mp3",
       id3v23(txxx("KARAOKE_PROVIDER", "SC") + txxx("KARAOKE_PROVIDER", "SC")), Kind::Invalid,
       ""},
      {"four.mp3", id3v23(txxx("KARAOKE_PROVIDER", "ABCD")), Kind::Invalid, ""},
      {"two-values.mp3", id3v23(txxx("KARAOKE_PROVIDER", std::string("SC\0CB", 5))),
       Kind::Invalid, ""},
      {"flagged.mp3", id3v23(txxx("KARAOKE_PROVIDER", "SC", std::string("\x00\x40", 2))),
       Kind::Invalid, ""},
      {"lower.mp3", id3v23(txxx("karaoke_provider", "SC")), Kind::Absent, ""},
      {"other.mp3", id3v23(txxx("PROVIDER", "SC")), Kind::Absent, ""},
      {"untagged.mp3", kAudio, Kind::Absent, ""},
      // The ID3 header decides, not the extension.
      {"song.mp4", id3v23(txxx("KARAOKE_PROVIDER", "cb")), Kind::Code, "CB"},
      {"song.txt", id3v23(txxx("KARAOKE_PROVIDER", "cb")), Kind::Code, "CB"},
      // A tag cut short, a header the reader refuses, a file of 9 bytes.
      {"cut.mp3", id3v23(txxx("KARAOKE_PROVIDER", "sc")).substr(0, 25), Kind::Absent, ""},
      {"flags.mp3", std::string("ID3\x03\x00\x80\x00\x00\x00\x10", 10) + kAudio, Kind::Absent,
       ""},
      {"nine.mp3", std::string("ID3\x03\x00\x00\x00\x00", 9), Kind::Absent, ""},
  };
  for (const Case& c : cases) {
    put_file(dir / c.name, c.bytes + kAudio);
    SCOPED_TRACE(c.name);
    expect_probe(dir / c.name, c.kind, c.code);
  }
}

// Linux only: links and FIFOs, which Wine cannot make.
#ifndef _WIN32
TEST(ProviderProbe, NeverOpensWhatIsNotARegularFile) {
  TempDir dir;
  const std::string tagged = id3v23(txxx("KARAOKE_PROVIDER", "sc")) + kAudio;
  put_file(dir / "real.mp3", tagged);
  ASSERT_EQ(::symlink((dir / "real.mp3").c_str(), (dir / "link.mp3").c_str()), 0);
  // Opening a FIFO for reading would block until a writer came.
  ASSERT_EQ(::mkfifo((dir / "pipe.ogg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);
  expect_probe(dir / "real.mp3", Kind::Code, "SC");
  expect_probe(dir / "link.mp3", Kind::Absent);
  expect_probe(dir / "pipe.ogg", Kind::Absent);
  expect_probe(dir / "pipe.mp3", Kind::Absent);
  expect_probe(dir / "missing.mp3", Kind::Absent);
  expect_probe(dir.str(), Kind::Absent);
  expect_probe("/dev/null", Kind::Absent);
}
#endif

TEST(ProviderProbe, ExtensionsOutsideTheListAreNotInspected) {
  TempDir dir;
  // Files the entry cannot type answer Absent either way; what matters is
  // that an unlisted extension never reaches it, which the answer for a
  // readable report would show. Here: no dot, a leading dot only, unlisted.
  for (const char* name : {"noext", ".flac", "song.mp3", "song.FLAC", "song.Ogg"}) {
    put_file(dir / name, std::string(32, 'x'));
    expect_probe(dir / name, Kind::Absent);
  }
}

// Linux only: the media are made by Linux tools through a shell (the Wine
// black-box test builds a library of such files with the Windows program).
#ifndef _WIN32
TEST(ProviderProbe, TagsWrittenByIndependentTools) {
  const bool have_mid3v2 = ::system("command -v mid3v2 >/dev/null 2>&1") == 0;
  const bool have_mutagen =
      ::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") == 0;
  if (!have_mid3v2 || !have_mutagen) GTEST_SKIP() << "mid3v2 or mutagen missing";
  TempDir dir;
  put_file(dir / "v24.mp3", kAudio);
  put_file(dir / "v23.mp3", kAudio);
  put_file(dir / "v24-two.mp3", kAudio);
  const std::string v24 = "mid3v2 --TXXX 'KARAOKE_PROVIDER:sf' '" + dir / "v24.mp3" + "'";
  ASSERT_EQ(::system(v24.c_str()), 0);
  // Version 2.3 with UTF-16 text, written by mutagen.
  const std::string v23 =
      "/usr/bin/python3 -c 'import sys\n"
      "from mutagen.id3 import ID3, TXXX, TIT2\n"
      "t = ID3()\n"
      "t.add(TIT2(encoding=1, text=\"Title\"))\n"
      "t.add(TXXX(encoding=1, desc=\"KARAOKE_PROVIDER\", text=\"Zm\"))\n"
      "t.save(sys.argv[1], v2_version=3)\n' '" +
      dir / "v23.mp3" + "'";
  ASSERT_EQ(::system(v23.c_str()), 0);
  const std::string two =
      "/usr/bin/python3 -c 'import sys\n"
      "from mutagen.id3 import ID3, TXXX\n"
      "t = ID3()\n"
      "t.add(TXXX(encoding=3, desc=\"KARAOKE_PROVIDER\", text=[\"SC\", \"CB\"]))\n"
      "t.save(sys.argv[1], v2_version=4)\n' '" +
      dir / "v24-two.mp3" + "'";
  ASSERT_EQ(::system(two.c_str()), 0);
  expect_probe(dir / "v24.mp3", Kind::Code, "SF");
  expect_probe(dir / "v23.mp3", Kind::Code, "ZM");
  expect_probe(dir / "v24-two.mp3", Kind::Invalid);
}

// Songs the tag library's entry reads, tagged by independent tools.
TEST(ProviderProbe, EntryRoadOverGeneratedFiles) {
  const bool have_ffmpeg = ::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  const bool have_mutagen =
      ::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") == 0;
  if (!have_ffmpeg || !have_mutagen) GTEST_SKIP() << "ffmpeg or mutagen missing";
  TempDir dir;
  auto make = [&](const std::string& name, const std::string& codec) {
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=d=0.1 -c:a " + codec + " '" +
                            dir / name + "'";
    ASSERT_EQ(::system(cmd.c_str()), 0) << cmd;
  };
  make("tagged.m4a", "aac");
  make("plain.m4a", "aac");
  const std::string m4a =
      "/usr/bin/python3 -c 'import sys\n"
      "from mutagen.mp4 import MP4, MP4FreeForm\n"
      "f = MP4(sys.argv[1])\n"
      "f[\"----:com.apple.iTunes:KARAOKE_PROVIDER\"] = [MP4FreeForm(b\"cb\")]\n"
      "f.save()\n' '" +
      dir / "tagged.m4a" + "'";
  ASSERT_EQ(::system(m4a.c_str()), 0);
  expect_probe(dir / "tagged.m4a", Kind::Code, "CB");
  expect_probe(dir / "plain.m4a", Kind::Absent);

  if (::system("command -v metaflac >/dev/null 2>&1") != 0) GTEST_SKIP() << "metaflac missing";
  make("one.flac", "flac");
  make("two.flac", "flac");
  make("plain.flac", "flac");
  const std::string one = "metaflac --set-tag=karaoke_provider=kv '" + dir / "one.flac" + "'";
  const std::string two = "metaflac --set-tag=karaoke_provider=kv --set-tag=KARAOKE_PROVIDER=sc '" +
                          dir / "two.flac" + "'";
  ASSERT_EQ(::system(one.c_str()), 0);
  ASSERT_EQ(::system(two.c_str()), 0);
  expect_probe(dir / "one.flac", Kind::Code, "KV");
  expect_probe(dir / "two.flac", Kind::Invalid);
  expect_probe(dir / "plain.flac", Kind::Absent);
  // The extension decides, ignoring ASCII case, whether the entry is asked.
  std::filesystem::copy_file(dir / "one.flac", dir / "ONE.Flac");
  std::filesystem::copy_file(dir / "one.flac", dir / "one.mp3");
  std::filesystem::copy_file(dir / "one.flac", dir / "one.flac.txt");
  expect_probe(dir / "ONE.Flac", Kind::Code, "KV");
  expect_probe(dir / "one.mp3", Kind::Absent);
  expect_probe(dir / "one.flac.txt", Kind::Absent);

  make("tagged.ogg", "libvorbis");
  const std::string ogg =
      "/usr/bin/python3 -c 'import sys\n"
      "from mutagen.oggvorbis import OggVorbis\n"
      "f = OggVorbis(sys.argv[1])\n"
      "f[\"KARAOKE_PROVIDER\"] = [\" sbi \"]\n"
      "f.save()\n' '" +
      dir / "tagged.ogg" + "'";
  ASSERT_EQ(::system(ogg.c_str()), 0);
  expect_probe(dir / "tagged.ogg", Kind::Code, "SBI");

  // A WAV file is read through the entry, whose report lists no custom
  // entries: its ID3 chunk's user text does not count.
  make("tagged.wav", "pcm_s16le");
  const std::string wav =
      "/usr/bin/python3 -c 'import sys\n"
      "from mutagen.wave import WAVE\n"
      "from mutagen.id3 import TXXX\n"
      "f = WAVE(sys.argv[1])\n"
      "f.add_tags()\n"
      "f.tags.add(TXXX(encoding=3, desc=\"KARAOKE_PROVIDER\", text=\"sc\"))\n"
      "f.save()\n' '" +
      dir / "tagged.wav" + "'";
  ASSERT_EQ(::system(wav.c_str()), 0);
  expect_probe(dir / "tagged.wav", Kind::Absent);
}
#endif

TEST(ProviderProbe, BuildTakesTheTagOverTheFileName) {
  TempDir media, out;
  put_file(media / "[SC] Tagged - Song.mp3", id3v23(txxx("KARAOKE_PROVIDER", "cb")) + kAudio);
  put_file(media / "[SC] Broken - Song.mp3", id3v23(txxx("KARAOKE_PROVIDER", "toolong")) + kAudio);
  put_file(media / "[SC] Plain - Song.mp3", kAudio);
  const auto provider = built_providers_by_artist(media.str(), out / "idx");
  EXPECT_EQ(provider, (std::map<std::string, std::string>{
                          {"Tagged", "CB"}, {"Broken", ""}, {"Plain", "SC"}}));
}

// Enough tagged songs that they are read on several threads, each probe
// parsing the tag library's report there: every row keeps its own tag's
// code, build after build (a reader's thread storage once broke the process
// when those threads ended, and a row handed back could be waited for in
// vain).
TEST(ProviderProbe, TaggedSongsReadOnSeveralThreads) {
  TempDir media;
  constexpr int kSongs = 300;
  const char* codes[] = {"sc", "zm", "cb", "toolong"};
  std::map<std::string, std::string> want;
  for (int i = 0; i < kSongs; ++i) {
    const std::string artist = "Artist " + std::to_string(i);
    const std::string code = codes[i % 4];
    const std::string bytes = i % 5 == 4 ? kAudio : id3v23(txxx("KARAOKE_PROVIDER", code)) + kAudio;
    put_file(media / ("[SC] " + artist + " - Song.mp3"), bytes);
    // The tag's code wins over the name's; a code too long for one gives none.
    const std::map<std::string, std::string> from_tag = {
        {"sc", "SC"}, {"zm", "ZM"}, {"cb", "CB"}, {"toolong", ""}};
    want[artist] = i % 5 == 4 ? "SC" : from_tag.at(code);
  }
  for (int build = 0; build < 3; ++build) {
    TempDir out;
    EXPECT_EQ(built_providers_by_artist(media.str(), out / "idx"), want) << "build " << build;
  }
}

}  // namespace
}  // namespace olnar::indexer
