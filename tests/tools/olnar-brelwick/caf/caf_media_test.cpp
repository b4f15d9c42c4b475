// CAF files made by ffmpeg at test time, inspected and edited through the
// library's entry (brelwick-run on the real file), and read back by ffprobe.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/caf/caf_builder.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using json::JsonValue;
using testing::tool_on_path;
using testing::read_bytes;
using testing::run_program;
using testing::write_bytes;

// The answer of the entry: the report, or the message of an error object.
using Answer = Result<JsonValue>;

// Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failure the
// output is still returned and the test goes on.
std::string tool_output(std::vector<std::string> args) {
  testing::ProgramRun r = run_program(std::move(args));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

std::map<std::string, std::string> ffprobe_tags(const std::string& path) {
  auto v = json::parse(
      tool_output({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path}));
  std::map<std::string, std::string> out;
  if (!v) return out;
  const JsonValue* format = v->get("format");
  // A file without tags may lack this object, which gives an empty map; the test on the untagged
  // fixture relies on that.
  const JsonValue* tags = format ? format->get("tags") : nullptr;
  if (tags == nullptr) return out;
  for (const auto& [k, val] : tags->as_object()) out[k] = val.as_string();
  return out;
}

// Copies the audio packets without decoding them and hashes the result. Equal hashes therefore
// mean the encoded audio is the same, whatever happened to the tags around it.
std::string audio_hash(const std::string& path) {
  return tool_output({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f",
                      "hash", "-hash", "sha256", "-"});
}

// brelwick-run on the file, with the edits document when one is given.
Answer run_on_file(const std::string& path, const char* edits_json) {
  std::vector<std::string> args = {BRELWICK_RUN_BIN, path};
  // Written beside the media file, so each edited file has its own edits document.
  const std::string edits_path = path + ".edits.json";
  if (edits_json != nullptr) {
    write_bytes(edits_path, edits_json);
    args.push_back(edits_path);
  }
  testing::ProgramRun r = run_program(args);
  // The program is expected to exit with 0 even when it refuses an edit; the refusal arrives as
  // "ok": false with an "error" text, which is turned into the unexpected value below.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto v = json::parse(r.out);
  if (!v) return std::unexpected("unreadable answer: " + r.out);
  if (!v->get("ok")->as_bool()) return std::unexpected(v->get("error")->as_string());
  return std::move(*v);
}

struct Chunk {
  std::string id;
  std::string bytes;  // header and body
};

// The file's chunks as stored, walked without the handler's parser.
std::vector<Chunk> chunks_of(const std::string& b) {
  std::vector<Chunk> out;
  // Starts after the 8-byte file header. A chunk header takes 12 bytes, a 4-byte id and an 8-byte
  // size, and the loop ends when no full header is left.
  for (std::size_t pos = 8; pos + 12 <= b.size();) {
    std::uint64_t size = 0;
    // The size is big-endian, so the first byte ends up highest. The cast keeps bytes from 0x80 up
    // from being sign-extended into the higher bits.
    for (int i = 0; i < 8; ++i) size = (size << 8) | static_cast<unsigned char>(b[pos + 4 + i]);
    // An unknown size is stored as all ones, which reads here as the largest 64-bit number.
    // Cutting it to the bytes left also keeps the addition to pos from overflowing. The
    // subtraction can't go below zero, because the loop condition has already made room for the
    // header.
    if (size > b.size() - pos - 12) size = b.size() - pos - 12;  // data to the end
    out.push_back({b.substr(pos, 4), b.substr(pos, 12 + size)});
    pos += 12 + size;
  }
  return out;
}

// Makes the CAF fixtures once for the whole suite and shares them through static members. Tests
// that edit work on a copy or under another name, so the results don't depend on the order in
// which the tests run.
class CafMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves dir_ null when a tool is missing. SetUp then skips each test before path() could
    // dereference it.
    if (!tool_on_path("ffmpeg") || !tool_on_path("ffprobe")) return;
    dir_ = std::make_unique<testing::ScratchDir>();
    // Makes one short sine tone with the given codec and channel count, and tells whether ffmpeg
    // succeeded.
    auto make = [](const std::string& codec, const std::string& channels, const std::string& out,
                   bool metadata, bool piped) {
      std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=0.3", "-ac", channels,
                                       "-c:a", codec};
      if (metadata) {
        for (const char* m : {"title=Hello", "artist=Earth, Wind & Fire", "date=2001",
                              "comment=Nice", "KARAOKE_PROVIDER=ABC", "track=3/9",
                              "composer=Bach,Handel"})
          args.insert(args.end(), {"-metadata", m});
      } else {
        // Keeps ffmpeg from adding its own encoder tag, so that this file has no tags at all.
        args.insert(args.end(), {"-fflags", "+bitexact", "-flags:a", "+bitexact"});
      }
      // Written to a pipe, the audio chunk's size stays all ones.
      if (piped) {
        // With "-" as output there is no file extension to choose the format from, so it must be
        // named. The captured output is then saved as the fixture.
        args.insert(args.end(), {"-f", "caf", "-"});
        testing::ProgramRun r = run_program(args);
        write_bytes(*dir_ / out, r.out);
        return r.exit_code == 0;
      }
      args.push_back(*dir_ / out);
      return run_program(args).exit_code == 0;
    };
    // Stops at the first failure; ok_ then stays false, and SetUp fails each test instead of
    // letting it run on missing files.
    ok_ = make("pcm_s16le", "1", "pcm.caf", true, false) &&
          make("alac", "2", "alac.caf", true, false) &&
          make("pcm_s16le", "1", "pipe.caf", true, true) &&
          make("pcm_s16le", "1", "bare.caf", false, false);
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    // Comes before the check of ok_, which is also false when the tools are missing: that case
    // should count as skipped, not failed.
    if (!tool_on_path("ffmpeg") || !tool_on_path("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    ASSERT_TRUE(ok_) << "ffmpeg could not make the fixtures";
  }
  // A fresh copy of a fixture.
  static std::string path(const std::string& name) { return *dir_ / name; }
  std::string copy(const std::string& name, const std::string& as) {
    write_bytes(path(as), read_bytes(path(name)));
    return path(as);
  }
  static inline std::unique_ptr<testing::ScratchDir> dir_;
  static inline bool ok_ = false;
};

TEST_F(CafMedia, InspectionShowsWhatFfprobeReads) {
  for (const char* name : {"pcm.caf", "alac.caf", "pipe.caf"}) {
    SCOPED_TRACE(name);
    const std::string file = path(name);
    Answer a = run_on_file(file, nullptr);
    ASSERT_TRUE(a) << a.error();
    const JsonValue& r = *a;
    // Every raw entry is one tag of ffprobe's, with the same text.
    std::map<std::string, std::string> raw;
    for (const JsonValue& e : r.get("raw")->as_array())
      raw[e.get("key")->as_string()] = e.get("value")->as_string();
    // Compares whole maps, so an entry that just one side reads fails too. The texts match exactly
    // because these values are valid UTF-8 and far shorter than the limit for raw text.
    EXPECT_EQ(raw, ffprobe_tags(file));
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
  // Covers the kinds of edit in one go: replacing text, clearing a field with "", setting a list
  // through "__values", removing a custom entry with an empty list, and adding both a new custom
  // entry and a field the file didn't have.
  const char* edits =
      R"({"title":"New Title","year":"1999","comment":"","__values":{"artist":["A","B"]},)"
      R"("__custom":{"KARAOKE_PROVIDER":[],"Singers":["X","Y"]},"isrc":"USRC17607839"})";
  for (const char* name : {"pcm.caf", "alac.caf", "pipe.caf"}) {
    SCOPED_TRACE(name);
    const std::string file = copy(name, std::string("edit-") + name);
    const std::string hash = audio_hash(file);
    // Two empty hashes would compare equal later and prove nothing about the audio.
    ASSERT_FALSE(hash.empty());
    const std::string before = read_bytes(file);
    Answer a = run_on_file(file, edits);
    ASSERT_TRUE(a) << a.error();
    const std::string after = read_bytes(file);

    std::map<std::string, std::string> tags = ffprobe_tags(file);
    EXPECT_EQ(tags["title"], "New Title");
    EXPECT_EQ(tags["date"], "1999");  // the alias the file used stays its key
    // Uses count because operator[] would insert the missing key and return empty text, hiding the
    // difference between a removed and an empty tag.
    EXPECT_EQ(tags.count("year"), 0u);
    EXPECT_EQ(tags.count("comment"), 0u);
    EXPECT_EQ(tags.count("KARAOKE_PROVIDER"), 0u);
    // Lists are stored as one text joined by commas, without a space: ["A","B"] becomes "A,B".
    EXPECT_EQ(tags["artist"], "A,B");
    EXPECT_EQ(tags["Singers"], "X,Y");
    EXPECT_EQ(tags["ISRC"], "USRC17607839");
    // Not part of the edits, so it has to survive the rewriting of the information chunk.
    EXPECT_EQ(tags["composer"], "Bach,Handel");
    EXPECT_EQ(audio_hash(file), hash);

    // Every chunk but 'info' keeps its bytes and its order.
    std::vector<Chunk> old_chunks = chunks_of(before), new_chunks = chunks_of(after);
    // Equal counts show that the information chunk was replaced and not added a second time, and
    // they keep the index below within both lists.
    ASSERT_EQ(old_chunks.size(), new_chunks.size());
    for (std::size_t i = 0; i < old_chunks.size(); ++i) {
      EXPECT_EQ(old_chunks[i].id, new_chunks[i].id);
      if (old_chunks[i].id != "info") {
        // Compared inside EXPECT_TRUE so that a failure prints the chunk's index instead of its
        // binary content.
        EXPECT_TRUE(old_chunks[i].bytes == new_chunks[i].bytes) << i;
      }
    }
    // chunks_of skips these 8 header bytes, so they need a check of their own.
    EXPECT_EQ(before.substr(0, 8), after.substr(0, 8));

    // The answer is the report of the new state.
    EXPECT_EQ(json::serialize(*a), json::serialize(*run_on_file(file, nullptr)));
  }
}

TEST_F(CafMedia, FirstInfoChunkIsInsertedBeforeTheAudio) {
  const std::string file = copy("bare.caf", "bare-edit.caf");
  const std::string before = read_bytes(file);
  // Confirms the starting point: without this, the exact tag map expected after the edit could
  // include older tags.
  ASSERT_TRUE(ffprobe_tags(file).empty());
  const std::string hash = audio_hash(file);
  Answer a = run_on_file(file, R"({"title":"First","__custom":{"KARAOKE_PROVIDER":["SF"]}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(ffprobe_tags(file),
            (std::map<std::string, std::string>{{"title", "First"}, {"KARAOKE_PROVIDER", "SF"}}));
  EXPECT_EQ(audio_hash(file), hash);
  const std::string after = read_bytes(file);
  std::vector<Chunk> old_chunks = chunks_of(before), new_chunks = chunks_of(after);
  ASSERT_EQ(new_chunks.size(), old_chunks.size() + 1);
  // The audio must be the last chunk for the positions below to hold: the new chunk is then second
  // to last, directly in front of it.
  ASSERT_EQ(old_chunks.back().id, "data");
  EXPECT_EQ(new_chunks[new_chunks.size() - 2].id, "info");
  EXPECT_TRUE(new_chunks.back().bytes == old_chunks.back().bytes);
}

// Variants that ffmpeg does not write, patched into its output.
TEST_F(CafMedia, PatchedVariantsAreReadOnly) {
  const std::string pcm = read_bytes(path("pcm.caf"));
  std::vector<Chunk> chunks = chunks_of(pcm);
  auto join = [](const std::vector<Chunk>& cs) {
    // The length is given explicitly because the literal contains zero bytes and would otherwise
    // end at the first one. The four bytes are version 1 and flags 0, both big-endian.
    std::string out = "caff" + std::string("\0\1\0\0", 4);
    for (const Chunk& c : cs) out += c.bytes;
    return out;
  };
  std::size_t info = 0, data = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].id == "info") info = i;
    if (chunks[i].id == "data") data = i;
  }
  // The new chunks go in at the position of the audio chunk. With the original information chunk
  // before it, an added one comes second, and the first still supplies the title "Hello". The
  // check also fails if no audio chunk was found, since data would still be 0.
  ASSERT_LT(info, data);

  std::vector<Chunk> second = chunks;
  second.insert(second.begin() + static_cast<std::ptrdiff_t>(data),
                {"info", testing::info_chunk({{"title", "Other"}})});
  std::vector<Chunk> midi = chunks;
  midi.insert(midi.begin() + static_cast<std::ptrdiff_t>(data), {"midi", testing::caf_chunk("midi", "MThd")});
  std::string invalid = pcm;
  // 0xFF can't occur in valid UTF-8. Overwriting one byte in place keeps the length, so the chunk
  // sizes remain correct.
  invalid[invalid.find("Hello")] = '\xFF';
  std::string flags = pcm;
  // The flags take bytes 6 and 7 of the header, so this sets the lowest bit.
  flags[7] = 1;

  struct Case {
    const char* name;
    std::string bytes;
    // Tells whether the whole source is read only. With MIDI just key and bpm are locked, so that
    // case expects false.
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
    const std::string file = path("patched.caf");
    write_bytes(file, c.bytes);
    // ffprobe still reads the file, and the entries of the first chunk.
    std::map<std::string, std::string> tags = ffprobe_tags(file);
    EXPECT_EQ(tags["KARAOKE_PROVIDER"], "ABC");
    Answer a = run_on_file(file, nullptr);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->get("sourceReadOnly")->as_bool(), c.read_only);
    EXPECT_EQ(a->get("warnings")->as_array()[0].as_string(), c.warning);
    // A title that isn't valid UTF-8 is reported as empty text; the other variants still show the
    // one from the first information chunk.
    EXPECT_EQ(a->get("fields")->get("title")->as_string(), std::string(c.name) == "invalid UTF-8" ? "" : "Hello");

    // A read-only source has to refuse even an unrelated field such as album. The MIDI variant is
    // tried with bpm, one of the two fields it locks.
    Answer e = run_on_file(file, c.read_only ? R"({"album":"X"})" : R"({"bpm":"120"})");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.read_only ? "CAF source is read only" : "MIDI overrides CAF key/tempo text");
    // A refused edit must leave the file as it was, byte for byte.
    EXPECT_TRUE(read_bytes(file) == c.bytes);
  }
}

}  // namespace
}  // namespace olnar::brelwick
