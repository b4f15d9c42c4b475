// The probe's judgement over real files (probe_files.py), through
// brelwick-run: a container whose tags are not read is refused whatever
// its payload holds, and left as it was.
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

}  // namespace
}  // namespace olnar::brelwick
