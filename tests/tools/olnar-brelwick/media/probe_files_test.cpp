// The probe's judgement over real files (probe_files.py), through
// brelwick-run: a container whose tags are not read is refused whatever
// its payload holds, and left as it was; an MPEG file whose APEv2 footer is
// damaged (with or without a header) still reads, and an edit repairs its
// tags without losing audio or the damaged tag's bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using testing::error_json;
using testing::read_bytes;

class ProbeFiles : public testing::ScriptMadeFiles<ProbeFiles> {
 protected:
  static void SetUpTestSuite() { make_files("media/probe_files.py", {"ffmpeg", "ffprobe"}); }

  // What ffprobe, mutagen and ffmpeg's decoder make of `path`.
  json::JsonValue read_back(const std::string& path) { return script_json({"read", path}); }

  static std::string text(const json::JsonValue& tree, const char* key) {
    const json::JsonValue* v = tree.get(key);
    return v && v->is_string() ? v->as_string() : std::string();
  }
  static std::string field(const json::JsonValue& report, const char* key) {
    const json::JsonValue* fields = report.get("fields");
    return fields ? text(*fields, key) : std::string();
  }

  // Sets the title of `path` by an edit: the answer is ok, shows the title
  // and is what a fresh inspection answers; the file stays one to edit, and
  // the same edit again writes nothing.
  json::JsonValue edit_title(const std::string& path, const std::string& title) {
    const std::string edits = R"({"title":")" + title + R"("})";
    const json::JsonValue edited = run(path, edits);
    EXPECT_TRUE(edited.get("ok") && edited.get("ok")->as_bool()) << json::serialize(edited);
    EXPECT_EQ(field(edited, "title"), title);
    EXPECT_EQ(run(path), edited);
    const std::string after = read_bytes(path);
    EXPECT_EQ(run(path, edits), edited);
    EXPECT_TRUE(read_bytes(path) == after);
    return edited;
  }
};

// Each of these carries an MPEG or ADTS stream near its start, which once
// typed it; an edit then put an ID3v2 tag in front of the container.
TEST_F(ProbeFiles, UnreadContainersAreRefusedAndLeftAsTheyWere) {
  const std::pair<const char*, const char*> cases[] = {
      {"mkv_mp3", "matroska,webm"}, {"nut_adts", "nut"}, {"au_mp3", "au"},
      {"w64_mp3", "w64"},           {"sox_adts", "sox"}, {"ogg_flac", "ogg"},
  };
  const std::string refused = error_json("failed to parse file");
  for (const auto& [name, format] : cases) {
    for (const std::string& fixture : {std::string(name), "id3_" + std::string(name)}) {
      SCOPED_TRACE(fixture);
      const std::string path = copy(fixture);
      const std::string before = read_bytes(path);
      EXPECT_EQ(json::serialize(run(path)), refused);
      EXPECT_EQ(json::serialize(run(path, R"({"title":"x"})")), refused);
      EXPECT_TRUE(read_bytes(path) == before);
      // The made file is what its name says, to an independent reader.
      const json::JsonValue read = read_back(path);
      EXPECT_EQ(text(read, "format"), format);
      if (fixture == "ogg_flac") { EXPECT_EQ(text(read, "mutagen"), "OggFLAC"); }
    }
  }
}

// The footer claims that the tag starts 100 bytes into the file, where no
// header is: the lenient reader refuses the tag, and the probe must not take
// the claim as the end of the audio.
TEST_F(ProbeFiles, DamagedApeFooterLeavesAnMpegFile) {
  const std::string path = copy("mp3_ape_footer_damaged");
  const std::string before = read_bytes(path);
  const json::JsonValue read_before = read_back(path);
  ASSERT_EQ(text(read_before, "title"), "V1 Title");

  const json::JsonValue report = run(path);
  ASSERT_TRUE(report.get("ok") && report.get("ok")->as_bool()) << json::serialize(report);
  EXPECT_EQ(field(report, "title"), "V1 Title");
  EXPECT_EQ(field(report, "artist"), "V1 Artist");

  const json::JsonValue edited = edit_title(path, "fixed");
  EXPECT_EQ(field(edited, "artist"), "V1 Artist");
  const std::string after = read_bytes(path);

  // The audio decodes as before, mutagen reads the new title, and the
  // damaged tag (from its header to the ID3v1 tag) is kept byte for byte.
  const json::JsonValue read_after = read_back(path);
  EXPECT_EQ(text(read_after, "audio_md5"), text(read_before, "audio_md5"));
  EXPECT_EQ(text(read_after, "title"), "fixed");
  const std::size_t header = before.find("APETAGEX");
  ASSERT_NE(header, std::string::npos);
  const std::string tag = before.substr(header, before.size() - 128 - header);
  ASSERT_GE(after.size(), tag.size() + 128);
  EXPECT_TRUE(after.substr(after.size() - 128 - tag.size(), tag.size()) == tag);
}

// A footer that promises no header, whose size claims that the items start
// 100 bytes into the file: nothing but the footer vouches for the claim, and
// the lenient reader refuses the items it claims, so only the footer closes
// the file. An edit puts an ID3v2 tag in front; the footer, kept as it is,
// must not then claim the audio either.
TEST_F(ProbeFiles, DamagedHeaderlessApeFooterLeavesAnMpegFile) {
  const std::string path = copy("mp3_ape_headerless_damaged");
  const std::string before = read_bytes(path);
  const json::JsonValue read_before = read_back(path);
  ASSERT_EQ(text(read_before, "format"), "mp3");
  ASSERT_NE(text(read_before, "audio_md5"), "");

  const json::JsonValue report = run(path);
  ASSERT_TRUE(report.get("ok") && report.get("ok")->as_bool()) << json::serialize(report);
  EXPECT_EQ(field(report, "title"), "");
  EXPECT_TRUE(read_bytes(path) == before);

  // A second edit still finds the audio where the first left it.
  edit_title(path, "fixed");
  edit_title(path, "again");

  // The audio decodes as before, mutagen reads the new title, and the old
  // bytes (audio, damaged items and footer) close the file unchanged.
  const std::string last = read_bytes(path);
  const json::JsonValue read_after = read_back(path);
  EXPECT_EQ(text(read_after, "audio_md5"), text(read_before, "audio_md5"));
  EXPECT_EQ(text(read_after, "title"), "again");
  ASSERT_GT(last.size(), before.size());
  EXPECT_TRUE(last.substr(last.size() - before.size()) == before);
}

}  // namespace
}  // namespace olnar::brelwick
