// CAF files made by ffmpeg at test time, inspected and edited by the
// handler, and read back by ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/os/os.h"
#include "tests/tools/olnar-brelwick/caf/caf_builder.h"
#include "tests/tools/olnar-brelwick/scripted_stream.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"

namespace olnar::brelwick {
namespace {

using json::JsonValue;
using testing::ScriptedStream;

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::map<std::string, std::string> ffprobe_tags(const std::string& path) {
  auto v = json::parse(shell("ffprobe -v error -show_entries format_tags -of json '" + path + "'"));
  std::map<std::string, std::string> out;
  if (!v) return out;
  const JsonValue* format = v->get("format");
  const JsonValue* tags = format ? format->get("tags") : nullptr;
  if (tags == nullptr) return out;
  for (const auto& [k, val] : tags->as_object()) out[k] = val.as_string();
  return out;
}

std::string audio_hash(const std::string& path) {
  return shell("ffmpeg -v error -i '" + path + "' -map 0:a -c copy -f hash -hash sha256 -");
}

// Runs the handler over the file's bytes and stores what it left.
HandlerAnswer run_on_file(const std::string& path, const char* edits_json) {
  auto bytes = os::read_file(path);
  EXPECT_TRUE(bytes);
  std::optional<JsonValue> edits;
  if (edits_json) edits = *json::parse(edits_json);
  ScriptedStream st(*bytes, edits.has_value());
  HandlerAnswer a = inspect_or_edit_caf(st.stream(), edits ? &*edits : nullptr);
  if (st.data != *bytes) {
    EXPECT_TRUE(os::write_file(path, st.data));
  }
  return a;
}

struct Chunk {
  std::string id;
  std::string bytes;  // header and body
};

// The file's chunks as stored, walked without the handler's parser.
std::vector<Chunk> chunks_of(const std::string& b) {
  std::vector<Chunk> out;
  for (std::size_t pos = 8; pos + 12 <= b.size();) {
    std::uint64_t size = 0;
    for (int i = 0; i < 8; ++i) size = (size << 8) | static_cast<unsigned char>(b[pos + 4 + i]);
    if (size > b.size() - pos - 12) size = b.size() - pos - 12;  // data to the end
    out.push_back({b.substr(pos, 4), b.substr(pos, 12 + size)});
    pos += 12 + size;
  }
  return out;
}

class CafMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have("ffmpeg") || !have("ffprobe")) return;
    char tmpl[] = "/tmp/caf_media_XXXXXX";
    dir_ = mkdtemp(tmpl);
    const std::string meta =
        " -metadata title=Hello -metadata 'artist=Earth, Wind & Fire' -metadata date=2001"
        " -metadata comment=Nice -metadata KARAOKE_PROVIDER=ABC -metadata 'track=3/9'"
        " -metadata 'composer=Bach,Handel'";
    const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.3 ";
    ok_ = std::system((sine + "-ac 1 -c:a pcm_s16le" + meta + " " + dir_ + "/pcm.caf").c_str()) == 0 &&
          std::system((sine + "-ac 2 -c:a alac" + meta + " " + dir_ + "/alac.caf").c_str()) == 0 &&
          std::system((sine + "-ac 1 -c:a pcm_s16le" + meta + " -f caf - > " + dir_ + "/pipe.caf").c_str()) == 0 &&
          std::system((sine + "-ac 1 -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact " + dir_ +
                       "/bare.caf").c_str()) == 0;
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) (void)os::remove_tree(dir_);
  }
  void SetUp() override {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    ASSERT_TRUE(ok_) << "ffmpeg could not make the fixtures";
  }
  // A fresh copy of a fixture.
  std::string copy(const std::string& name, const std::string& as) {
    const std::string path = dir_ + "/" + as;
    EXPECT_TRUE(os::write_file(path, *os::read_file(dir_ + "/" + name)));
    return path;
  }
  static inline std::string dir_;
  static inline bool ok_ = false;
};

TEST_F(CafMedia, InspectionShowsWhatFfprobeReads) {
  for (const char* name : {"pcm.caf", "alac.caf", "pipe.caf"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_ + "/" + name;
    HandlerAnswer a = run_on_file(path, nullptr);
    ASSERT_TRUE(a) << a.error();
    const JsonValue& r = *a;
    // Every raw entry is one tag of ffprobe's, with the same text.
    std::map<std::string, std::string> raw;
    for (const JsonValue& e : r.get("raw")->as_array())
      raw[e.get("key")->as_string()] = e.get("value")->as_string();
    EXPECT_EQ(raw, ffprobe_tags(path));
    const JsonValue& fields = *r.get("fields");
    EXPECT_EQ(fields.get("title")->as_string(), "Hello");
    EXPECT_EQ(fields.get("year")->as_string(), "2001");
    EXPECT_EQ(fields.get("track")->as_string(), "3/9");
    EXPECT_EQ(fields.get("comment")->as_string(), "Nice");
    // A comma inside a list field separates values.
    EXPECT_EQ(fields.get("artist")->as_string(), "Earth");
    EXPECT_EQ(json::serialize(*r.get("multiple")->get("artist")), R"(["Earth"," Wind & Fire"])");
    EXPECT_EQ(json::serialize(*r.get("multiple")->get("composer")), R"(["Bach","Handel"])");
    const std::string warnings = json::serialize(*r.get("warnings"));
    EXPECT_NE(warnings.find("artist: comma-separated values; use Values to keep every entry"),
              std::string::npos);
    EXPECT_NE(warnings.find("composer: comma-separated values"), std::string::npos);
    EXPECT_FALSE(r.get("sourceReadOnly")->as_bool());
    EXPECT_EQ(json::serialize(r.get("custom")->as_array()[0]),
              R"({"key":"KARAOKE_PROVIDER","value":"ABC","values":["ABC"],"readOnly":false})");
  }
}

TEST_F(CafMedia, EditsReadBackInFfprobeAndKeepTheAudio) {
  const char* edits =
      R"({"title":"New Title","year":"1999","comment":"","__values":{"artist":["A","B"]},)"
      R"("__custom":{"KARAOKE_PROVIDER":[],"Singers":["X","Y"]},"isrc":"USRC17607839"})";
  for (const char* name : {"pcm.caf", "alac.caf", "pipe.caf"}) {
    SCOPED_TRACE(name);
    const std::string path = copy(name, std::string("edit-") + name);
    const std::string hash = audio_hash(path);
    ASSERT_FALSE(hash.empty());
    const std::string before = *os::read_file(path);
    HandlerAnswer a = run_on_file(path, edits);
    ASSERT_TRUE(a) << a.error();
    const std::string after = *os::read_file(path);

    std::map<std::string, std::string> tags = ffprobe_tags(path);
    EXPECT_EQ(tags["title"], "New Title");
    EXPECT_EQ(tags["date"], "1999");  // the alias the file used stays its key
    EXPECT_EQ(tags.count("year"), 0u);
    EXPECT_EQ(tags.count("comment"), 0u);
    EXPECT_EQ(tags.count("KARAOKE_PROVIDER"), 0u);
    EXPECT_EQ(tags["artist"], "A,B");
    EXPECT_EQ(tags["Singers"], "X,Y");
    EXPECT_EQ(tags["ISRC"], "USRC17607839");
    EXPECT_EQ(tags["composer"], "Bach,Handel");
    EXPECT_EQ(audio_hash(path), hash);

    // Every chunk but 'info' keeps its bytes and its order.
    std::vector<Chunk> old_chunks = chunks_of(before), new_chunks = chunks_of(after);
    ASSERT_EQ(old_chunks.size(), new_chunks.size());
    for (std::size_t i = 0; i < old_chunks.size(); ++i) {
      EXPECT_EQ(old_chunks[i].id, new_chunks[i].id);
      if (old_chunks[i].id != "info") {
        EXPECT_TRUE(old_chunks[i].bytes == new_chunks[i].bytes) << i;
      }
    }
    EXPECT_EQ(before.substr(0, 8), after.substr(0, 8));

    // The answer is the report of the new state.
    EXPECT_EQ(json::serialize(*a), json::serialize(*run_on_file(path, nullptr)));
  }
}

TEST_F(CafMedia, FirstInfoChunkIsInsertedBeforeTheAudio) {
  const std::string path = copy("bare.caf", "bare-edit.caf");
  const std::string before = *os::read_file(path);
  ASSERT_TRUE(ffprobe_tags(path).empty());
  const std::string hash = audio_hash(path);
  HandlerAnswer a = run_on_file(path, R"({"title":"First","__custom":{"KARAOKE_PROVIDER":["SF"]}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(ffprobe_tags(path),
            (std::map<std::string, std::string>{{"title", "First"}, {"KARAOKE_PROVIDER", "SF"}}));
  EXPECT_EQ(audio_hash(path), hash);
  const std::string after = *os::read_file(path);
  std::vector<Chunk> old_chunks = chunks_of(before), new_chunks = chunks_of(after);
  ASSERT_EQ(new_chunks.size(), old_chunks.size() + 1);
  ASSERT_EQ(old_chunks.back().id, "data");
  EXPECT_EQ(new_chunks[new_chunks.size() - 2].id, "info");
  EXPECT_TRUE(new_chunks.back().bytes == old_chunks.back().bytes);
}

// Variants that ffmpeg does not write, patched into its output.
TEST_F(CafMedia, PatchedVariantsAreReadOnly) {
  const std::string pcm = *os::read_file(dir_ + "/pcm.caf");
  std::vector<Chunk> chunks = chunks_of(pcm);
  auto join = [](const std::vector<Chunk>& cs) {
    std::string out = "caff" + std::string("\0\1\0\0", 4);
    for (const Chunk& c : cs) out += c.bytes;
    return out;
  };
  std::size_t info = 0, data = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].id == "info") info = i;
    if (chunks[i].id == "data") data = i;
  }
  ASSERT_LT(info, data);

  std::vector<Chunk> second = chunks;
  second.insert(second.begin() + static_cast<std::ptrdiff_t>(data),
                {"info", testing::info_chunk({{"title", "Other"}})});
  std::vector<Chunk> midi = chunks;
  midi.insert(midi.begin() + static_cast<std::ptrdiff_t>(data), {"midi", testing::caf_chunk("midi", "MThd")});
  std::string invalid = pcm;
  invalid[invalid.find("Hello")] = '\xFF';
  std::string flags = pcm;
  flags[7] = 1;

  struct Case {
    const char* name;
    std::string bytes;
    bool read_only;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"second info", join(second), true, "Multiple CAF Information chunks retained read only"},
      {"midi", join(midi), false,
       "MIDI takes precedence over CAF key/tempo text; those fields are read only"},
      {"invalid UTF-8", invalid, true, "Duplicate/invalid UTF-8 CAF entries retained read only"},
      {"flags", flags, true, "Unknown CAF file flags; metadata read only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/patched.caf";
    ASSERT_TRUE(os::write_file(path, c.bytes));
    // ffprobe still reads the file, and the entries of the first chunk.
    std::map<std::string, std::string> tags = ffprobe_tags(path);
    EXPECT_EQ(tags["KARAOKE_PROVIDER"], "ABC");
    HandlerAnswer a = run_on_file(path, nullptr);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->get("sourceReadOnly")->as_bool(), c.read_only);
    EXPECT_EQ(a->get("warnings")->as_array()[0].as_string(), c.warning);
    EXPECT_EQ(a->get("fields")->get("title")->as_string(), std::string(c.name) == "invalid UTF-8" ? "" : "Hello");

    HandlerAnswer e = run_on_file(path, c.read_only ? R"({"album":"X"})" : R"({"bpm":"120"})");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.read_only ? "CAF source is read only" : "MIDI overrides CAF key/tempo text");
    EXPECT_TRUE(*os::read_file(path) == c.bytes);
  }
}

}  // namespace
}  // namespace olnar::brelwick
