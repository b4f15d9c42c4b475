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

class GenericWrite : public ::testing::Test {
 protected:
  static bool sh(const std::string& command) {
    return run_program({"/bin/sh", "-c", command}).exit_code == 0;
  }
  std::string make(const std::string& name, const std::string& command) {
    const std::string file = dir_ / name;
    const std::string full = "cd '" + dir_.path().string() +
                             "' && ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -ac 1 -ar 44100 "
                             "base.wav && " +
                             command;
    EXPECT_TRUE(sh(full)) << full;
    return file;
  }
  static std::string audio_md5(const std::string& file) {
    return run_program({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"}).out;
  }
  // What mutagen reads: "key=value" lines of the file's tag, sorted as
  // mutagen lists them.
  static std::string mutagen_lines(const std::string& file) {
    const std::string code =
        "import sys,mutagen\n"
        "f=mutagen.File(sys.argv[1])\n"
        "for k,v in (f.tags.items() if hasattr(f.tags,'items') else []):\n"
        "  print(k, v if isinstance(v,list) else getattr(v,'text',v))\n";
    return run_program({"/usr/bin/python3", "-c", code, file}).out;
  }

  // Runs the entry with `edits` on the file, as brelwick-run does.
  static json::JsonValue edit(const std::string& file, const std::string& edits) { return answer(file, &edits); }
  // The entry's inspection of the file.
  static json::JsonValue inspect(const std::string& file) { return answer(file, nullptr); }
  static json::JsonValue answer(const std::string& file, const std::string* edits) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    FileStreamContext ctx{fd, true};
    std::string answer;
    int calls = 0;
    struct Slot {
      std::string* answer;
      int* calls;
    } slot{&answer, &calls};
    run_media_adapter(
        &file_stream_callback, &ctx,
        edits ? reinterpret_cast<const std::uint8_t*>(edits->data()) : nullptr, edits ? edits->size() : 0,
        [](const char* text, std::uint64_t length, std::uint64_t, std::uint64_t,
           void* user) -> std::int64_t {
          auto* s = static_cast<Slot*>(user);
          s->answer->assign(text, static_cast<std::size_t>(length));
          ++*s->calls;
          return 0;
        },
        &slot);
    ::close(fd);
    EXPECT_EQ(calls, 1);
    auto parsed = json::parse(answer);
    EXPECT_TRUE(parsed) << answer;
    return parsed ? *parsed : json::JsonValue();
  }
  static std::string field(const json::JsonValue& report, const std::string& name) {
    const json::JsonValue* fields = report.get("fields");
    const json::JsonValue* v = fields ? fields->get(name) : nullptr;
    return v && v->is_string() ? v->as_string() : "<absent>";
  }
  static bool ok(const json::JsonValue& report) {
    const json::JsonValue* v = report.get("ok");
    return v && v->is_bool() && v->as_bool();
  }

  void SetUp() override {
    if (!tool_on_path("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  }

  ScratchDir dir_;
};

TEST_F(GenericWrite, FlacFieldEditKeepsCustomCommentsByteForByte) {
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
  const json::JsonValue report = edit(file, R"({"title":"Tïtle","track":"3/"})");
  ASSERT_TRUE(ok(report)) << json::serialize(report);
  EXPECT_EQ(field(report, "title"), "Tïtle");
  EXPECT_EQ(field(report, "track"), "3/");
  EXPECT_EQ(audio_md5(file), md5);
  const std::string bytes = read_bytes(file);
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
  ASSERT_EQ(original, "Karaoke_Provider=K\ntitle=Old\n");
  // 30 values of 4,000 bytes: the comment packet spans many more pages.
  const std::string big(4000, 'b');
  std::string values;
  std::string listed_big;
  for (int i = 0; i < 30; ++i) {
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
  EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
  const std::string listed = run_program({"vorbiscomment", "-l", file}).out;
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
  const json::JsonValue report = edit(file, R"({"__artwork":[)" + picture + "]}");
  ASSERT_TRUE(ok(report)) << json::serialize(report);
  ASSERT_EQ(report.get("artwork")->as_array().size(), 1u);
  EXPECT_EQ(audio_md5(file), md5);
  const std::string code =
      "import sys,base64\nfrom mutagen.oggopus import OggOpus\nfrom mutagen.flac import Picture\n"
      "f=OggOpus(sys.argv[1])\n"
      "for v in f.tags.get('metadata_block_picture',[]):\n"
      "  p=Picture(base64.b64decode(v)); print(p.type,p.mime,p.desc,len(p.data))\n";
  EXPECT_EQ(run_program({"/usr/bin/python3", "-c", code, file}).out,
            "3 image/png front " + std::to_string(testing::tiny_png().size()) + "\n");

  // Sending the listing back keeps the picture; an empty list removes it.
  json::JsonObject keep;
  keep.insert("__artwork", *report.get("artwork"));
  const std::string before = read_bytes(file);
  ASSERT_TRUE(ok(edit(file, json::serialize(json::JsonValue(keep)))));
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
  const int shift = version == 4 ? 7 : 8;
  std::string out = id;
  for (int i = 3; i >= 0; --i) out += static_cast<char>((n >> (shift * i)) & (version == 4 ? 0x7F : 0xFF));
  return out + std::string(2, '\0') + body;
}

TEST_F(GenericWrite, Mp3TagWithTdrcAndTyerKeepsBothYearsOnce) {
  // A tag holding both year frames: an edit elsewhere writes one TDRC and
  // keeps the other frame as stored, never a second TDRC. The frames are
  // built as mutagen writes them (with a final terminator).
  const std::string tdrc = id3_frame(4, "TDRC", std::string("\0" "2020\0", 6));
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
      const std::string frames = id3_frame(c.version, "TALB", std::string("\0Old", 4)) + c.tyer +
                                 id3_frame(c.version, "TDRC", tdrc.substr(10));
      std::string tag = "ID3" + std::string(1, static_cast<char>(c.version)) + std::string(2, '\0');
      for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((frames.size() >> shift) & 0x7F);
      const std::string audio = read_bytes(file);
      const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const std::string all = tag + frames + audio;
      ASSERT_EQ(::write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
      ::close(fd);
    }
    const std::string before = read_bytes(file);
    const std::string tyer = c.tyer.empty() ? id3_frame(4, "TYER", std::string("\0" "1999\0", 6)) : c.tyer;
    ASSERT_NE(before.find(tyer), std::string::npos);
    const std::string md5 = audio_md5(file);

    const json::JsonValue report = edit(file, R"({"album":"New"})");
    ASSERT_TRUE(ok(report)) << json::serialize(report);
    EXPECT_EQ(field(report, "album"), "New");
    EXPECT_EQ(audio_md5(file), md5);
    const std::string after = read_bytes(file);
    // Both year frames as stored, once each (TDRC may have been rewritten
    // as a version 2.4 frame from a 2.3 one: same bytes at this size).
    EXPECT_NE(after.find(tyer), std::string::npos);
    EXPECT_NE(after.find(tdrc), std::string::npos);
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

TEST_F(GenericWrite, RefusedDocumentsLeaveTheFileAlone) {
  const std::string file =
      make("r.mp3", "ffmpeg -v error -y -i base.wav -c:a libmp3lame -metadata title=T r.mp3");
  const std::string before = read_bytes(file);
  for (const char* doc : {R"({"__values":{"title":["a"]}})", R"({"__lyrics":"x"})",
                          R"({"title":7})", "[]"}) {
    SCOPED_TRACE(doc);
    EXPECT_FALSE(ok(edit(file, doc)));
    EXPECT_EQ(read_bytes(file), before);
  }
}

}  // namespace
}  // namespace olnar::brelwick
