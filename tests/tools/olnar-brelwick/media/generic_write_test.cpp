// Edits sent to the entry for real files made by independent tools: the file
// is written, the answer is the report of the edited file, independent
// readers see the new values, the audio is unchanged and untouched comments
// keep their bytes.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media/media_fixtures.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"
#include "tools/olnar-brelwick/src/lib/file_stream.h"
#include "tools/olnar-brelwick/src/media/entry.h"

namespace olnar::brelwick {
namespace {

using testing::ProgramRun;
using testing::read_bytes;
using testing::run_program;
using testing::ScratchDir;
using testing::tool_on_path;

// Each test makes an audio file in its own scratch directory, sends it through the real entry with
// edit() or inspect(), and then checks the file with other programs. The usual order matters: take
// the audio checksum and the stored comments first, edit, then compare, since the file is changed
// in place.
class GenericWrite : public ::testing::Test {
 protected:
  // Reports just whether the shell command ended with code 0; its output is dropped.
  static bool sh(const std::string& command) {
    return run_program({"/bin/sh", "-c", command}).exit_code == 0;
  }
  // Writes a one-second mono tone as base.wav, then runs `command` in the same directory, so
  // commands use bare file names. The parts are joined with &&, so a failing step stops the rest.
  // Calling it again in one test overwrites base.wav. A failure is recorded, but the path is
  // returned all the same.
  std::string make(const std::string& name, const std::string& command) {
    const std::string file = dir_ / name;
    const std::string full = "cd '" + dir_.path().string() +
                             "' && ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -ac 1 -ar 44100 "
                             "base.wav && " +
                             command;
    EXPECT_TRUE(sh(full)) << full;
    return file;
  }
  // The checksum is taken over the audio as ffmpeg decodes it, not over the file's bytes, so it
  // stays the same when tags grow, shrink or move the audio within the file.
  static std::string audio_md5(const std::string& file) {
    return run_program({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"}).out;
  }
  // What mutagen reads: "key=value" lines of the file's tag, sorted as
  // mutagen lists them.
  static std::string mutagen_lines(const std::string& file) {
    // Lists are printed as they are; other values, such as ID3 frames, are printed through their
    // `text` attribute when they have one.
    const std::string code =
        "import sys,mutagen\n"
        "f=mutagen.File(sys.argv[1])\n"
        "for k,v in (f.tags.items() if hasattr(f.tags,'items') else []):\n"
        "  print(k, v if isinstance(v,list) else getattr(v,'text',v))\n";
    return run_program({"/usr/bin/python3", "-c", code, file}).out;
  }

  // Runs the entry with `edits` on the file, as brelwick-run does; without
  // edits it inspects.
  static json::JsonValue edit(const std::string& file, const std::string& edits) {
    return run_entry(file, &edits);
  }
  static json::JsonValue inspect(const std::string& file) { return run_entry(file, nullptr); }
  // A null pointer means inspection and a non-null one an edit, even if the text it points to is
  // empty. That choice sets the open mode, the flag in the stream context and whether the entry
  // receives a document.
  static json::JsonValue run_entry(const std::string& file, const std::string* edits_or_null) {
    // This copy has to outlive the call below, which is given a pointer into it.
    const std::string edits = edits_or_null ? *edits_or_null : "";
    // An inspection gets a read-only descriptor, so an attempt to write during one would fail at
    // the system call.
    const int fd = ::open(file.c_str(), edits_or_null ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    FileStreamContext ctx{fd, edits_or_null != nullptr};
    std::string answer;
    int calls = 0;
    // The callback captures nothing, so it reaches the answer and the call counter through the
    // user pointer, which leads to this struct.
    struct Slot {
      std::string* answer;
      int* calls;
    } slot{&answer, &calls};
    run_media_adapter(
        &file_stream_callback, &ctx,
        edits_or_null ? reinterpret_cast<const std::uint8_t*>(edits.data()) : nullptr,
        edits.size(),
        [](const char* text, std::uint64_t length, std::uint64_t, std::uint64_t,
           void* user) -> std::int64_t {
          auto* s = static_cast<Slot*>(user);
          // The text is copied during the callback, so the test does not rely on the pointer
          // afterwards.
          s->answer->assign(text, static_cast<std::size_t>(length));
          ++*s->calls;
          return 0;
        },
        &slot);
    ::close(fd);
    // The entry has to answer exactly once, for refused documents as well as for successful edits.
    EXPECT_EQ(calls, 1);
    auto parsed = json::parse(answer);
    EXPECT_TRUE(parsed) << answer;
    return parsed ? *parsed : json::JsonValue();
  }
  // Gives a standard field's text, or "<absent>" when the report has no fields, lacks this one or
  // holds something other than a string there. Failure reports can therefore be passed in too.
  static std::string field(const json::JsonValue& report, const std::string& name) {
    const json::JsonValue* fields = report.get("fields");
    const json::JsonValue* v = fields ? fields->get(name) : nullptr;
    return v && v->is_string() ? v->as_string() : "<absent>";
  }
  // A missing or non-boolean `ok` counts as failure, so the default value that run_entry returns
  // for unreadable answers is not taken for success.
  static bool ok(const json::JsonValue& report) {
    const json::JsonValue* v = report.get("ok");
    return v && v->is_bool() && v->as_bool();
  }

  // make() needs ffmpeg for each file, so without it the tests are skipped rather than failed.
  // Tools for one format are checked in the tests that use them.
  void SetUp() override {
    if (!tool_on_path("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  }

  // GoogleTest builds a new fixture for each test, so tests cannot see each other's files even
  // where the names are the same.
  ScratchDir dir_;
};

TEST_F(GenericWrite, FlacFieldEditKeepsCustomCommentsByteForByte) {
  // The starting comments hold two names that differ only in case, Mood2 and mood2, and two
  // spellings of the year, date and YEAR. The first pair must survive untouched; the second must
  // be replaced as one field.
  const std::string file =
      make("t.flac", "flac -s -f --no-padding -o t.flac base.wav && metaflac "
                     "--set-tag=TITLE=Old --set-tag=Mood2=calm --set-tag=mood2=still "
                     "--set-tag=date=1999 --set-tag=YEAR=1998 --set-tag=Karaoke_Provider=K t.flac");
  const std::string md5 = audio_md5(file);
  const json::JsonValue report =
      edit(file, R"({"title":"New","year":"2020","track":"3/12","__custom":{"Extra":["x","y"]}})");
  ASSERT_TRUE(ok(report)) << json::serialize(report);
  EXPECT_EQ(field(report, "title"), "New");
  EXPECT_EQ(field(report, "year"), "2020");
  EXPECT_EQ(field(report, "track"), "3/12");
  EXPECT_EQ(audio_md5(file), md5);
  // The decoder's own test mode checks the stream as a whole, so damage to the metadata blocks or
  // frames is noticed even if the audio still decodes.
  EXPECT_TRUE(sh("flac -s -t '" + file + "'"));
  // metaflac lists the comments in stored order: untouched ones first, as
  // written, the changed keys and the custom edit at the end.
  const std::string listed =
      run_program({"metaflac", "--export-tags-to=-", file}).out;
  EXPECT_EQ(listed,
            "Mood2=calm\nmood2=still\nKaraoke_Provider=K\nTITLE=New\nDATE=2020\n"
            "TRACKNUMBER=3\nTRACKTOTAL=12\nExtra=x\nExtra=y\n");
}

TEST_F(GenericWrite, TaglessMp3GetsAnId3v24Tag) {
  const std::string file =
      make("t.mp3", "ffmpeg -v error -y -i base.wav -id3v2_version 0 -c:a libmp3lame t.mp3");
  const std::string md5 = audio_md5(file);
  // A number with a slash and no total must come back as typed, "3/", and the title has a
  // non-ASCII letter to test the text encoding.
  const json::JsonValue report = edit(file, R"({"title":"Tïtle","track":"3/"})");
  ASSERT_TRUE(ok(report)) << json::serialize(report);
  EXPECT_EQ(field(report, "title"), "Tïtle");
  EXPECT_EQ(field(report, "track"), "3/");
  EXPECT_EQ(audio_md5(file), md5);
  const std::string bytes = read_bytes(file);
  // The tag has to start the file: "ID3", major version 4, revision 0. The length 5 is given
  // because the last of these bytes is a NUL.
  EXPECT_TRUE(bytes.starts_with(std::string("ID3\x04\x00", 5)));
  const std::string lines = mutagen_lines(file);
  EXPECT_NE(lines.find("TIT2 ['Tïtle']"), std::string::npos) << lines;
  EXPECT_NE(lines.find("TRCK ['3/']"), std::string::npos) << lines;
}

TEST_F(GenericWrite, OggCommentGrowthRepaginatesAndKeepsTheAudio) {
  if (!tool_on_path("oggenc") || !tool_on_path("ogginfo")) GTEST_SKIP() << "vorbis-tools missing";
  const std::string file = make("t.ogg", "oggenc -Q -t Old -c Karaoke_Provider=K -o t.ogg base.wav");
  const std::string md5 = audio_md5(file);
  const std::string original = run_program({"vorbiscomment", "-l", file}).out;
  // The later listings are built by appending to this text, so the test stops if the encoder
  // stored something else or in another order.
  ASSERT_EQ(original, "Karaoke_Provider=K\ntitle=Old\n");
  // 30 values of 4,000 bytes: the comment packet spans many more pages.
  const std::string big(4000, 'b');
  std::string values;
  std::string listed_big;
  for (int i = 0; i < 30; ++i) {
    // Builds the inside of a JSON array, with a comma before each value but the first, and next to
    // it the lines vorbiscomment should print. The values come to 120,000 bytes, while one Ogg
    // page carries at most 65,025, so the comments cannot fit on a single page.
    values += (i ? ",\"" : "\"") + big + "\"";
    listed_big += "BIG=" + big + "\n";
  }
  const json::JsonValue report =
      edit(file, R"({"artist":"Art","__custom":{"BIG":[)" + values + "]}}");
  ASSERT_TRUE(ok(report)) << json::serialize(report).substr(0, 400);
  EXPECT_EQ(field(report, "title"), "Old");
  EXPECT_EQ(field(report, "artist"), "Art");
  EXPECT_EQ(audio_md5(file), md5);
  const ProgramRun info = run_program({"ogginfo", file});
  EXPECT_EQ(info.exit_code, 0) << info.out;
  // Problems that ogginfo prints as warnings are looked for in its output, in addition to the exit
  // code.
  EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
  const std::string listed = run_program({"vorbiscomment", "-l", file}).out;
  // Untouched comments stay first with their own spelling, including the lower-case "title"; the
  // changed field and then the custom values follow.
  EXPECT_EQ(listed, original + "ARTIST=Art\n" + listed_big);

  // Shrinking back changes the page count the other way.
  const json::JsonValue back = edit(file, R"({"__custom":{"BIG":[]}})");
  ASSERT_TRUE(ok(back));
  EXPECT_EQ(audio_md5(file), md5);
  EXPECT_EQ(run_program({"ogginfo", file}).exit_code, 0);
  EXPECT_EQ(run_program({"vorbiscomment", "-l", file}).out, original + "ARTIST=Art\n");
}

TEST_F(GenericWrite, OpusPicturesBecomePictureCommentsAndGoAgain) {
  if (!tool_on_path("opusenc")) GTEST_SKIP() << "opusenc missing";
  const std::string file = make("t.opus", "opusenc --quiet --title Old base.wav t.opus");
  const std::string md5 = audio_md5(file);
  const std::string picture = R"({"mime":"image/png","type":3,"description":"front","data":")" +
                              base64::encode(testing::tiny_png()) + "\"}";
  // The artwork list replaces what the file holds, so a file without pictures ends up with exactly
  // this one.
  const json::JsonValue report = edit(file, R"({"__artwork":[)" + picture + "]}");
  ASSERT_TRUE(ok(report)) << json::serialize(report);
  ASSERT_EQ(report.get("artwork")->as_array().size(), 1u);
  EXPECT_EQ(audio_md5(file), md5);
  // Reads the stored comment back without the tool under test: mutagen decodes the Base64 and
  // parses the picture block, and the script prints its type, MIME type, description and data
  // size.
  const std::string code =
      "import sys,base64\nfrom mutagen.oggopus import OggOpus\nfrom mutagen.flac import Picture\n"
      "f=OggOpus(sys.argv[1])\n"
      "for v in f.tags.get('metadata_block_picture',[]):\n"
      "  p=Picture(base64.b64decode(v)); print(p.type,p.mime,p.desc,len(p.data))\n";
  EXPECT_EQ(run_program({"/usr/bin/python3", "-c", code, file}).out,
            "3 image/png front " + std::to_string(testing::tiny_png().size()) + "\n");

  // Sending the listing back keeps the picture; an empty list removes it.
  json::JsonObject keep;
  // The listing is sent back as the report gave it, with its extra members such as sourceIndex and
  // readOnly.
  keep.insert("__artwork", *report.get("artwork"));
  const std::string before = read_bytes(file);
  ASSERT_TRUE(ok(edit(file, json::serialize(json::JsonValue(keep)))));
  // An edit that changes nothing must leave the file identical byte for byte, not merely equal in
  // meaning.
  EXPECT_EQ(read_bytes(file), before);
  const json::JsonValue removed = edit(file, R"({"__artwork":[]})");
  ASSERT_TRUE(ok(removed));
  EXPECT_TRUE(removed.get("artwork")->as_array().empty());
  EXPECT_EQ(run_program({"/usr/bin/python3", "-c", code, file}).out, "");
  EXPECT_EQ(audio_md5(file), md5);
}

// A stored ID3v2 frame: id, size (syncsafe in version 4), no flags, body.
std::string id3_frame(int version, const std::string& id, const std::string& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  // Version 4 sizes use seven bits per byte, version 3 sizes all eight. A body of 200 bytes gets
  // the size 00 00 01 48 in version 4 (128 + 72) and 00 00 00 C8 in version 3.
  const int shift = version == 4 ? 7 : 8;
  std::string out = id;
  for (int i = 3; i >= 0; --i) out += static_cast<char>((n >> (shift * i)) & (version == 4 ? 0x7F : 0xFF));
  // Two zero flag bytes complete a header of ten bytes: four of id, four of size and two of flags.
  return out + std::string(2, '\0') + body;
}

TEST_F(GenericWrite, Mp3TagWithTdrcAndTyerKeepsBothYearsOnce) {
  // A tag holding both year frames: an edit elsewhere writes one TDRC and
  // keeps the other frame as stored, never a second TDRC. The frames are
  // built as mutagen writes them (with a final terminator).
  const std::string tdrc = id3_frame(4, "TDRC", std::string("\0" "2020\0", 6));
  // An empty `tyer` selects the file that mutagen writes; otherwise it holds the complete stored
  // frame, header included.
  struct Case {
    std::string name;
    int version;
    std::string tyer;  // a hand-built tag holds TYER before TDRC
  };
  const std::vector<Case> cases = {
      {"m24.mp3", 4, ""},  // made by mutagen: TDRC, then TYER
      {"h24.mp3", 4, id3_frame(4, "TYER", std::string("\0" "1999\0", 6))},
      {"h23.mp3", 3, id3_frame(3, "TYER", std::string("\0" "1999\0", 6))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = make(c.name, "ffmpeg -v error -y -i base.wav -id3v2_version 0 -c:a libmp3lame " + c.name);
    if (c.tyer.empty()) {
      ASSERT_TRUE(sh("/usr/bin/python3 -c \"from mutagen.id3 import ID3,TDRC,TYER,TALB;t=ID3();"
                     "t.add(TALB(encoding=0,text=['Old']));t.add(TDRC(encoding=0,text=['2020']));"
                     "t.add(TYER(encoding=0,text=['1999']));t.save('" + file + "',v2_version=4,padding=lambda i:0)\""));
    } else {
      // Puts TYER before TDRC, the reverse of the mutagen file, so the result cannot depend on
      // which comes first. substr(10) drops the version 4 header of `tdrc`, leaving the body to be
      // framed again for this case's version.
      const std::string frames = id3_frame(c.version, "TALB", std::string("\0Old", 4)) + c.tyer +
                                 id3_frame(c.version, "TDRC", tdrc.substr(10));
      std::string tag = "ID3" + std::string(1, static_cast<char>(c.version)) + std::string(2, '\0');
      // The tag size is syncsafe in both versions and leaves out the ten-byte tag header. Here the
      // frames take 14 + 16 + 16 = 46 bytes, so the size is 00 00 00 2E.
      for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((frames.size() >> shift) & 0x7F);
      // The audio has to be read before the file is opened below, since O_TRUNC empties it at
      // once.
      const std::string audio = read_bytes(file);
      const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const std::string all = tag + frames + audio;
      ASSERT_EQ(::write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
      ::close(fd);
    }
    const std::string before = read_bytes(file);
    const std::string tyer = c.tyer.empty() ? id3_frame(4, "TYER", std::string("\0" "1999\0", 6)) : c.tyer;
    // Makes sure the frame is stored in the expected form to begin with; otherwise the check after
    // the edit would prove nothing about keeping it.
    ASSERT_NE(before.find(tyer), std::string::npos);
    const std::string md5 = audio_md5(file);

    // The edit touches only the album, which has nothing to do with either year frame.
    const json::JsonValue report = edit(file, R"({"album":"New"})");
    ASSERT_TRUE(ok(report)) << json::serialize(report);
    EXPECT_EQ(field(report, "album"), "New");
    EXPECT_EQ(audio_md5(file), md5);
    const std::string after = read_bytes(file);
    // Both year frames as stored, once each (TDRC may have been rewritten
    // as a version 2.4 frame from a 2.3 one: same bytes at this size).
    EXPECT_NE(after.find(tyer), std::string::npos);
    EXPECT_NE(after.find(tdrc), std::string::npos);
    // When the first and the last match are at the same place, the id occurs exactly once.
    EXPECT_EQ(after.find("TDRC"), after.rfind("TDRC"));
    EXPECT_EQ(after.find("TYER"), after.rfind("TYER"));
    // mutagen, which merges repeated text frames, reads one value from each.
    const std::string years = run_program({"/usr/bin/python3", "-c",
                                           "import sys\nfrom mutagen.id3 import ID3\n"
                                           "t=ID3(sys.argv[1],translate=False)\n"
                                           "print([str(x) for x in t['TDRC'].text],[str(x) for x in t['TYER'].text],"
                                           "t['TALB'].text)",
                                           file}).out;
    EXPECT_EQ(years, "['2020'] ['1999'] ['New']\n");
    // The answer is what a fresh inspection reads.
    EXPECT_EQ(json::serialize(inspect(file)), json::serialize(report));
  }
}

// The comments of an Ogg stream as mutagen reads them, one "name=value"
// line each in stored order (picture values as their SHA-1), then the
// data an Opus packet keeps after them, in hex.
std::string ogg_comment_lines(const std::string& file) {
  // Long values are hashed to keep failure messages readable, and a changed picture still changes
  // its hash. Tags without trailing data print an empty "trailing=", so that line is last for each
  // Ogg format and can serve as a marker for the end of the comments.
  const std::string code =
      "import sys,hashlib,mutagen\n"
      "f=mutagen.File(sys.argv[1])\n"
      "for k,v in f.tags:\n"
      "  print(k+'='+(hashlib.sha1(v.encode()).hexdigest() if len(v)>200 else v))\n"
      "print('trailing='+getattr(f.tags,'_pad_data',b'').hex())\n";
  return run_program({"/usr/bin/python3", "-c", code, file}).out;
}

// Sets an Opus stream's comments: title Old, a custom comment, and as the
// data after the last comment the bytes of `hex` followed by `fill` bytes
// 0xA5.
bool tag_opus_with_trailer(const std::string& file, const std::string& hex, int fill) {
  const std::string code =
      "import sys\nfrom mutagen.oggopus import OggOpus\n"
      "f=OggOpus(sys.argv[1])\n"
      "f.tags.clear()\n"
      "f.tags.append(('TITLE','Old'))\nf.tags.append(('Karaoke_Provider','K'))\n"
      "f.tags._pad_data=bytes.fromhex(sys.argv[2])+b'\\xa5'*int(sys.argv[3])\n"
      "f.save()\n";
  return run_program({"/usr/bin/python3", "-c", code, file, hex, std::to_string(fill)})
             .exit_code == 0;
}

TEST_F(GenericWrite, OpusKeepsTheDataAfterItsCommentsWhenItsFirstBitIsSet) {
  if (!tool_on_path("opusenc")) GTEST_SKIP() << "opusenc missing";
  struct Case {
    const char* what;
    std::string hex;
    int fill;
    const char* edits;
  };
  // Each trailer starts with a byte whose lowest bit is set (01, 01, 03 in some order), the
  // condition for keeping it. The last one is 70,001 bytes long, more than one Ogg page can hold,
  // so it has to be carried across pages while the title in front of it grows.
  const Case cases[] = {
      {"a few bytes, title edit", "0100ff7f627974657300", 0, R"({"title":"New"})"},
      {"one byte, custom edit", "03", 0, R"({"__custom":{"Extra":["x"]}})"},
      {"over several pages, title grows", "01", 70000, R"({"title":"A much longer title"})"},
  };
  // The audio is encoded once and copied for each case, so one case's edit cannot affect the next.
  const std::string base = make("base.opus", "opusenc --quiet base.wav base.opus");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_ / "t.opus";
    ASSERT_TRUE(sh("cp '" + base + "' '" + file + "'"));
    ASSERT_TRUE(tag_opus_with_trailer(file, c.hex, c.fill));
    // The expected line in full, up to its line end, so that data cut short or with bytes added
    // would not match. For the one-byte case it is "trailing=03".
    std::string trailing = "trailing=" + c.hex;
    for (int i = 0; i < c.fill; ++i) trailing += "a5";
    trailing += '\n';
    const std::string md5 = audio_md5(file);
    const std::string before = ogg_comment_lines(file);
    // Confirms that the trailer was really stored before the edit is judged by it.
    ASSERT_NE(before.find(trailing), std::string::npos) << before.substr(0, 300);
    const json::JsonValue report = edit(file, c.edits);
    ASSERT_TRUE(ok(report)) << json::serialize(report);
    EXPECT_EQ(json::serialize(inspect(file)), json::serialize(report));
    EXPECT_EQ(audio_md5(file), md5);
    // The untouched comments and the trailing data are as they were.
    const std::string after = ogg_comment_lines(file);
    EXPECT_NE(after.find("Karaoke_Provider=K\n"), std::string::npos) << after;
    EXPECT_NE(after.find(trailing), std::string::npos) << after.substr(0, 300);
    EXPECT_EQ(run_program({"opusinfo", file}).exit_code, 0);
  }
}

TEST_F(GenericWrite, OggPictureCommentsArePicturesAndSurviveOtherEdits) {
  if (!tool_on_path("oggenc") || !tool_on_path("opusenc") || !tool_on_path("speexenc"))
    GTEST_SKIP() << "an Ogg encoder is missing";
  // A picture comment with a lower-case name between two others, and one
  // that does not decode.
  const std::string code =
      "import sys,base64\nimport mutagen\nfrom mutagen.flac import Picture\n"
      "f=mutagen.File(sys.argv[1])\n"
      "p=Picture(); p.type=3; p.mime='image/png'; p.desc='front'; p.width=p.height=1;"
      " p.depth=32; p.data=open(sys.argv[2],'rb').read()\n"
      "f.tags.clear()\n"
      "f.tags.append(('TITLE','Old'))\n"
      "f.tags.append(('metadata_block_picture', base64.b64encode(p.write()).decode()))\n"
      "f.tags.append(('Karaoke_Provider','K'))\n"
      "f.tags.append(('METADATA_BLOCK_PICTURE','!!notbase64'))\n"
      "f.save()\n";
  testing::write_bytes(dir_ / "p.png", testing::tiny_png());
  struct Case {
    const char* name;
    const char* command;
  };
  // The same steps run on Vorbis, Opus and Speex, so the comment handling has to agree across the
  // three Ogg formats.
  for (const Case& c : {Case{"t.ogg", "oggenc -Q -o t.ogg base.wav"},
                        Case{"t.opus", "opusenc --quiet base.wav t.opus"},
                        Case{"t.spx", "speexenc --quiet base.wav t.spx"}}) {
    SCOPED_TRACE(c.name);
    const std::string file = make(c.name, c.command);
    ASSERT_EQ(run_program({"/usr/bin/python3", "-c", code, file, dir_ / "p.png"})
                  .exit_code,
              0);
    const std::string md5 = audio_md5(file);
    const std::string before = ogg_comment_lines(file);

    const json::JsonValue report = inspect(file);
    ASSERT_TRUE(ok(report)) << json::serialize(report);
    // One picture is listed although two comments carry the picture name: the one that does not
    // decode is not counted as artwork.
    ASSERT_EQ(report.get("artwork")->as_array().size(), 1u);
    EXPECT_EQ(report.get("artwork")->as_array()[0].get("description")->as_string(), "front");
    // The picture shows once, as artwork; the comment that holds no picture
    // stays a (read-only) custom entry with its own value alone.
    const json::JsonArray& custom = report.get("custom")->as_array();
    // Title is a standard field and the valid picture is artwork, which leaves these two as custom
    // entries, in stored order.
    ASSERT_EQ(custom.size(), 2u) << json::serialize(*report.get("custom"));
    EXPECT_EQ(custom[0].get("key")->as_string(), "Karaoke_Provider");
    EXPECT_EQ(custom[1].get("key")->as_string(), "METADATA_BLOCK_PICTURE");
    EXPECT_EQ(json::serialize(*custom[1].get("values")), R"(["!!notbase64"])");
    EXPECT_TRUE(custom[1].get("readOnly")->as_bool());

    // An edit that leaves the artwork alone keeps the picture comment, its
    // name and its place.
    const json::JsonValue edited = edit(file, R"({"artist":"Art"})");
    ASSERT_TRUE(ok(edited)) << json::serialize(edited);
    EXPECT_EQ(edited.get("artwork")->as_array().size(), 1u);
    EXPECT_EQ(json::serialize(inspect(file)), json::serialize(edited));
    // The expected listing is the earlier one with a single line added after the last comment,
    // just before the trailing data. Everything else, including the lower-case picture name and
    // its place, must be equal.
    std::string expected = before;
    expected.insert(before.rfind("trailing="), "ARTIST=Art\n");
    EXPECT_EQ(ogg_comment_lines(file), expected);
    EXPECT_EQ(audio_md5(file), md5);

    // Echoing the listing with a new picture writes both as pictures.
    json::JsonArray artwork = edited.get("artwork")->as_array();
    // The new picture has no sourceIndex, unlike the entry echoed from the report.
    json::JsonObject added;
    added.insert("mime", "image/png");
    added.insert("type", json::JsonValue(std::uint64_t{4}));
    added.insert("description", "back");
    added.insert("data", base64::encode(testing::tiny_png()));
    artwork.push_back(json::JsonValue(std::move(added)));
    json::JsonObject doc;
    doc.insert("__artwork", json::JsonValue(std::move(artwork)));
    const json::JsonValue two = edit(file, json::serialize(json::JsonValue(std::move(doc))));
    ASSERT_TRUE(ok(two)) << json::serialize(two);
    ASSERT_EQ(two.get("artwork")->as_array().size(), 2u);
    EXPECT_EQ(json::serialize(inspect(file)), json::serialize(two));
    // The comment that does not decode remains a custom entry even though the artwork around it
    // was rewritten.
    EXPECT_EQ(two.get("custom")->as_array().size(), 2u);
    EXPECT_EQ(audio_md5(file), md5);
  }
}

TEST_F(GenericWrite, FlacKeepsEveryStoredPictureBlockWhenArtworkIsLeftAlone) {
  if (!tool_on_path("flac") || !tool_on_path("metaflac")) GTEST_SKIP() << "flac missing";
  // Two file icons of one type (no reader shows both) and a cover; mutagen
  // writes them as given.
  const std::string code =
      "import sys\nfrom mutagen.flac import FLAC, Picture\n"
      "f=FLAC(sys.argv[1])\n"
      "for t,d in ((int(sys.argv[3]),'icon one'),(3,'cover'),(int(sys.argv[3]),'icon two')):\n"
      "  p=Picture(); p.type=t; p.mime='image/png'; p.desc=d; p.width=p.height=1; p.depth=32\n"
      "  p.data=open(sys.argv[2],'rb').read()+d.encode()\n"
      "  f.add_picture(p)\n"
      "f['TITLE']='Old'\nf.save()\n";
  // Prints one line per stored block, in stored order, so comparing the output checks the count,
  // order, type, dimensions and data size together.
  const std::string pictures =
      "import sys\nfrom mutagen.flac import FLAC\n"
      "for p in FLAC(sys.argv[1]).pictures: print(p.type,p.desc,p.width,p.depth,len(p.data))\n";
  testing::write_bytes(dir_ / "p.png", testing::tiny_png());
  for (const char* type : {"1", "2"}) {
    // Without padding, any growth of the metadata has to move the audio; with 8,192 bytes of
    // padding there is room for it in front of the audio. The result must be the same to a reader.
    for (const char* padding : {"--no-padding", "--padding=8192"}) {
      SCOPED_TRACE(std::string("type ") + type + " " + padding);
      const std::string file = make("t.flac", std::string("flac -s -f ") + padding +
                                                  " -o t.flac base.wav");
      ASSERT_EQ(run_program({"/usr/bin/python3", "-c", code, file, dir_ / "p.png", type})
                    .exit_code,
                0);
      const std::string md5 = audio_md5(file);
      const std::string stored = run_program({"/usr/bin/python3", "-c", pictures, file}).out;
      const json::JsonValue report = inspect(file);
      ASSERT_TRUE(ok(report));
      // Three blocks are stored but two are reported, because just one of the two icons is shown.
      // The edits below must not lose the hidden one.
      ASSERT_EQ(report.get("artwork")->as_array().size(), 2u);

      // The three edits run one after the other on the same file. The last one echoes the listing,
      // which has two pictures, and must still count as leaving the artwork alone, so all three
      // blocks stay.
      for (const std::string& edits :
           {std::string(R"({"title":"New"})"), std::string(R"({"__custom":{"Extra":["x"]}})"),
            R"({"__artwork":)" + json::serialize(*report.get("artwork")) + "}"}) {
        SCOPED_TRACE(edits.substr(0, 40));
        const json::JsonValue edited = edit(file, edits);
        ASSERT_TRUE(ok(edited)) << json::serialize(edited);
        EXPECT_EQ(json::serialize(*edited.get("artwork")), json::serialize(*report.get("artwork")));
        EXPECT_EQ(json::serialize(inspect(file)), json::serialize(edited));
        EXPECT_EQ(run_program({"/usr/bin/python3", "-c", pictures, file}).out, stored);
        EXPECT_EQ(audio_md5(file), md5);
        EXPECT_TRUE(sh("flac -s -t '" + file + "'"));
        EXPECT_EQ(run_program({"metaflac", "--list", file}).exit_code, 0);
      }
      // A real change of the artwork writes the listed pictures alone.
      const json::JsonValue cleared = edit(file, R"({"__artwork":[]})");
      ASSERT_TRUE(ok(cleared));
      // An empty list removes the hidden icon too, so nothing that the report did not show is left
      // behind.
      EXPECT_EQ(run_program({"/usr/bin/python3", "-c", pictures, file}).out, "");
      EXPECT_EQ(audio_md5(file), md5);
    }
  }
}

TEST_F(GenericWrite, RefusedDocumentsLeaveTheFileAlone) {
  const std::string file =
      make("r.mp3", "ffmpeg -v error -y -i base.wav -c:a libmp3lame -metadata title=T r.mp3");
  // One file serves all the documents, since none of them may change it; the comparison is always
  // with these first bytes.
  const std::string before = read_bytes(file);
  // Two members that are refused for this file, a number where text is needed, and a document that
  // is an array instead of an object. Each must be answered with a report that is not ok, and the
  // file must keep its exact bytes.
  for (const char* doc : {R"({"__values":{"title":["a"]}})", R"({"__lyrics":"x"})",
                          R"({"title":7})", "[]"}) {
    SCOPED_TRACE(doc);
    EXPECT_FALSE(ok(edit(file, doc)));
    EXPECT_EQ(read_bytes(file), before);
  }
}

}  // namespace
}  // namespace olnar::brelwick
