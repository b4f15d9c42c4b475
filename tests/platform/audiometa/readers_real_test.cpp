// Real files made by independent tools are read as mutagen reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audiometa/read.h"
#include "platform/json/json.h"
#include "tests/platform/audiometa/media_tools.h"

namespace olnar::audiometa {
namespace {

using testing::have_tool;
using testing::run;
using testing::shell_quote;

// A 2x2 PNG made by hand (signature, IHDR, IDAT, IEND; CRCs are not checked
// by readers but are right here).
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0\xfd\xd4\x9as"
    "\0\0\0\x0cIDATx\x9c" "c\xf8\x0f\x04\x0c\x0c\0\x0f\xf3\x03\xfd\x8d\xa1\xa6\x1f"
    "\0\0\0\0IEND\xae" "B`\x82",
    69);

// One row of the comparison: `make` must leave a file called `name` in the fixture folder, and
// `kind` is what the probe must then report.
struct Fixture {
  std::string name;
  std::string make;  // shell commands run in the fixture folder
  FileKind kind;
};

// The folder, cover.png and base.wav are made once and shared by the tests of this suite, so each
// test must write its output under names of its own. Both sides of the comparison reduce a file to
// the same JSON shape, which lets a single equality check cover the fields.
class RealFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::make_temp_dir("readers");
    // Written before any fixture runs, because the commands name cover.png by a relative path
    // after changing into this folder.
    testing::write_bytes(dir_ + "/cover.png", kPng);
    ok_ = have_tool("ffmpeg") && run("cd " + shell_quote(dir_) + " && ffmpeg -v error -y " +
                                     testing::sine_input() + " base.wav");
  }
  static void TearDownTestSuite() { (void)os::remove_tree(dir_); }

  // Reduces our reading of a file to JSON: text fields become arrays of strings in item order, and
  // a picture becomes a row of type, MIME type, description and data length.
  static json::JsonValue ours(const std::string& path) {
    MemoryStream s(testing::file_bytes(path), false);
    auto media = read_tagged_file(s);
    EXPECT_TRUE(media) << path << ": " << (media ? "" : media.error().message);
    json::JsonObject out;
    // Each field starts as an empty array, so a file without tags still gives the full shape, and
    // the unchecked find() calls below have an entry to land on.
    for (const char* k : {"title", "artist", "album", "genre", "provider", "pictures"})
      out.insert(k, json::JsonValue::array());
    if (!media || media->tags.empty()) return json::JsonValue(out);
    // Only the first tag is compared, so the order in which the reader lists tags matters for
    // files that carry several.
    const GenericTag& tag = media->tags.front();
    auto add = [&](const char* field, const std::string& value) {
      out.find(field)->as_array().push_back(json::JsonValue(value));
    };
    for (const TagItem& item : tag.items) {
      if (item.key == GenericKey::TrackTitle) add("title", item.text);
      if (item.key == GenericKey::TrackArtist) add("artist", item.text);
      if (item.key == GenericKey::AlbumTitle) add("album", item.text);
      if (item.key == GenericKey::Genre) add("genre", item.text);
      // The provider has no generic key and is found by its native name: the ID3 form must match
      // exactly, while the bare form matches in any case, as the fixtures spell it
      // Karaoke_Provider and karaoke_provider too.
      if (!item.key && (item.native_key == "TXXX:KARAOKE_PROVIDER" ||
                        text_iequals(item.native_key, "KARAOKE_PROVIDER")))
        add("provider", item.text);
    }
    for (const Picture& p : tag.pictures) {
      json::JsonArray row;
      row.push_back(json::JsonValue(std::uint64_t{p.type}));
      row.push_back(json::JsonValue(p.mime));
      row.push_back(json::JsonValue(p.description));
      // Picture data is compared by length alone; the hand-made cover counts as 69.
      row.push_back(json::JsonValue(std::uint64_t{p.data.size()}));
      out.find("pictures")->as_array().push_back(json::JsonValue(std::move(row)));
    }
    return json::JsonValue(out);
  }

  static bool text_iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for negative values, which bytes of UTF-8 text
    // can be where char is signed.
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }

  // Runs the mutagen script on the same file. Its error output is merged into the captured text,
  // so a Python traceback fails to parse as JSON and appears in the test's message.
  static json::JsonValue theirs(const std::string& path) {
    const std::string out = testing::capture(
        "/usr/bin/python3 " + shell_quote(std::string(AUDIOMETA_TEST_DIR) + "/mutagen_dump.py") +
        " " + shell_quote(path) + " 2>&1");
    auto v = json::parse(out);
    EXPECT_TRUE(v) << out;
    return v ? *v : json::JsonValue();
  }

  static std::string dir_;
  // True only once ffmpeg was found and base.wav was made; the tests skip without it.
  static bool ok_;
};
std::string RealFiles::dir_;
bool RealFiles::ok_ = false;

TEST_F(RealFiles, AgreeWithMutagenFieldForField) {
  if (!ok_) GTEST_SKIP() << "ffmpeg not installed";
  const std::string py = "/usr/bin/python3 -c ";
  // Covers what ID3v2.3 does differently: UTF-16 text (encoding 1) beside Latin-1 (encoding 0),
  // two artists in one frame, and a genre given as the numeric reference (17). v1=2 makes mutagen
  // add an ID3v1 tag as well, so the file holds two tags.
  const std::string v23 =
      "from mutagen.id3 import ID3,TIT2,TPE1,TALB,TCON,TXXX,APIC,TRCK;"
      "t=ID3();t.add(TIT2(encoding=1,text=['Ünïcode title']));"
      "t.add(TPE1(encoding=1,text=['First','Second']));t.add(TALB(encoding=0,text=['Alb']));"
      "t.add(TCON(encoding=1,text=['(17)']));t.add(TRCK(encoding=0,text=['3/12']));"
      "t.add(TXXX(encoding=1,desc='KARAOKE_PROVIDER',text=['SF']));"
      "t.add(APIC(encoding=1,mime='image/png',type=3,desc='Front ü',data=open('cover.png','rb').read()));"
      "t.save('v23.mp3',v2_version=3,v1=2)";
  // Several rows carry a deliberate twist. tagged.flac mixes `artist` with `ARTIST`, which must
  // gather into one field, and has an empty GENRE. id3.wav holds two titles, InfoT from ffmpeg and
  // WavT in its ID3 tag, so the outcome depends on which tag is listed first.
  const std::vector<Fixture> fixtures = {
      {"plain.mp3", "ffmpeg -v error -y -i base.wav -c:a libmp3lame plain.mp3", FileKind::Mpeg},
      {"v24.mp3",
       "ffmpeg -v error -y -i base.wav -c:a libmp3lame v24.mp3 && mid3v2 -t 'Tïtle' -a 'Art' "
       "-A 'Alb' -g 'Pop' --TXXX 'KARAOKE_PROVIDER:KF' -p cover.png:Cover:3:image/png v24.mp3",
       FileKind::Mpeg},
      {"v23.mp3",
       "ffmpeg -v error -y -i base.wav -c:a libmp3lame v23.mp3 && /usr/bin/python3 -c " +
           shell_quote(v23),
       FileKind::Mpeg},
      {"ffmpeg.mp3",
       "ffmpeg -v error -y -i base.wav -c:a libmp3lame -metadata title=T -metadata artist=A "
       "-metadata album=B -metadata genre=Rock -id3v2_version 3 ffmpeg.mp3",
       FileKind::Mpeg},
      {"tagged.aac",
       "ffmpeg -v error -y -i base.wav -c:a aac -f adts tagged.aac && mid3v2 -t AacTitle -a X "
       "tagged.aac",
       FileKind::Aac},
      {"tagged.flac",
       "flac -s -f -o tagged.flac base.wav && metaflac --set-tag=TITLE=Ti --set-tag=artist=One "
       "--set-tag=ARTIST=Two --set-tag=Karaoke_Provider=ZZ --set-tag=GENRE= "
       "--import-picture-from=cover.png tagged.flac",
       FileKind::Flac},
      {"tagged.ogg",
       "oggenc -Q -t 'Ogg Title' -a A1 -a A2 -l Alb -G Jazz -c KARAOKE_PROVIDER=P1 -o tagged.ogg "
       "base.wav",
       FileKind::Vorbis},
      {"tagged.opus",
       "opusenc --quiet --title 'Opus T' --artist Ar --album Al --genre G --comment "
       "karaoke_provider=OP --picture cover.png base.wav tagged.opus",
       FileKind::Opus},
      {"tagged.spx",
       "speexenc --quiet --title 'Spx T' --author Au --comment KARAOKE_PROVIDER=SP base.wav "
       "tagged.spx",
       FileKind::Speex},
      {"id3.wav",
       "ffmpeg -v error -y -i base.wav -metadata title=InfoT id3.wav && /usr/bin/python3 -c " +
           shell_quote("from mutagen.wave import WAVE;from mutagen.id3 import TIT2,TPE1;"
                       "f=WAVE('id3.wav');f.add_tags();f.tags.add(TIT2(encoding=3,text=['WavT']));"
                       "f.tags.add(TPE1(encoding=3,text=['WavA']));f.save()"),
       FileKind::Wav},
      {"id3.aiff",
       "ffmpeg -v error -y -i base.wav -metadata title=AifT -metadata artist=AifA "
       "-write_id3v2 1 id3.aiff",
       FileKind::Aiff},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    // Only the first word of the command is looked up, such as `flac` in the tagged.flac row. A
    // missing helper later in the chain, such as metaflac, shows up as a failed command below.
    const std::string tool = f.make.substr(0, f.make.find(' '));
    if (!have_tool(tool)) {
      ADD_FAILURE() << tool << " missing";
      // A missing tool fails the test but lets the remaining fixtures run, whereas the ASSERT
      // checks below end the whole test.
      continue;
    }
    ASSERT_TRUE(run("cd " + shell_quote(dir_) + " && " + f.make + " >/dev/null 2>&1")) << f.make;
    const std::string path = dir_ + "/" + f.name;
    MemoryStream s(testing::file_bytes(path), false);
    auto type = probe_file_type(s);
    // Two levels are checked: the outer result is empty when the stream fails, the inner one when
    // no type is recognised.
    ASSERT_TRUE(type && *type);
    EXPECT_EQ((*type)->kind, f.kind);
    const json::JsonValue a = ours(path);
    const json::JsonValue b = theirs(path);
    EXPECT_TRUE(a == b) << "ours:   " << json::serialize(a) << "\nmutagen: " << json::serialize(b);
  }
}

}  // namespace
}  // namespace olnar::audiometa

namespace olnar::audiometa {
namespace {

// The tags must come out as ID3v2, ID3v1, APE, which is not their order in the file: the APE tag
// is saved first and the ID3v1 tag is then appended behind it.
TEST_F(RealFiles, MpegWithAllThreeTagsKeepsTheFixedOrder) {
  if (!ok_) GTEST_SKIP() << "ffmpeg not installed";
  const std::string code =
      "from mutagen.apev2 import APEv2;from mutagen.id3 import ID3,TIT2;"
      "a=APEv2();a['Title']='ApeTitle';a['Artist']=['One','Two'];a['Karaoke_Provider']='AP';"
      "a.save('three.mp3');"
      "t=ID3();t.add(TIT2(encoding=3,text=['V2']));t.save('three.mp3',v1=2)";
  ASSERT_TRUE(run("cd " + shell_quote(dir_) +
                  " && ffmpeg -v error -y -i base.wav -c:a libmp3lame three.mp3 && "
                  "/usr/bin/python3 -c " + shell_quote(code)));
  MemoryStream s(testing::file_bytes(dir_ + "/three.mp3"), false);
  auto media = read_tagged_file(s);
  ASSERT_TRUE(media);
  ASSERT_EQ(media->tags.size(), 3u);
  EXPECT_EQ(media->tags[0].kind, TagKind::Id3v2);
  EXPECT_EQ(media->tags[1].kind, TagKind::Id3v1);
  // The script sets no ID3v1 title itself; mutagen derives it from the TIT2 frame.
  EXPECT_EQ(media->tags[1].first_text(GenericKey::TrackTitle), "V2");
  const GenericTag& ape = media->tags[2];
  EXPECT_EQ(ape.kind, TagKind::Ape);
  // Three keys give four items, because the two values of Artist become an item each.
  ASSERT_EQ(ape.items.size(), 4u);
  EXPECT_EQ(ape.first_text(GenericKey::TrackTitle), "ApeTitle");
  std::vector<std::string> artists;
  for (const TagItem& item : ape.items) {
    if (item.key == GenericKey::TrackArtist) artists.push_back(item.text);
    // Of the four items only the provider lacks a generic key, and its printed name must keep the
    // spelling used in the file.
    if (!item.key) {
      EXPECT_EQ(item_key_name(item), "Unknown(\"Karaoke_Provider\")");
    }
  }
  EXPECT_EQ(artists, (std::vector<std::string>{"One", "Two"}));
}

}  // namespace
}  // namespace olnar::audiometa
