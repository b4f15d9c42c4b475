// The numbered genre atom (gnre) that AtomicParsley writes for the ID3v1
// genres: read as the genre, and replaced by a genre edit.
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/ilst/mp4_support.h"

namespace olnar::brelwick::mp4_testing {
namespace {

// Makes a short AAC file with ffmpeg, has AtomicParsley tag it with a listed genre, and checks
// that the handler reads the stored number as text and that an edit swaps it out. The tagged file
// is the common base: each case edits a copy of its bytes and compares the new report with what
// mutagen and ffprobe read from the saved result. The keys of the report's raw list, gathered by
// the helper below, show whether gnre survived the edit.
std::vector<std::string> raw_keys(const json::JsonValue& report) {
  std::vector<std::string> keys;
  for (const json::JsonValue& r : report.get("raw")->as_array())
    keys.push_back(r.get("key")->as_string());
  return keys;
}

TEST(Mp4NumberedGenre, ReadAsTheGenreAndReplacedByAnEdit) {
  if (!have_ffmpeg() || !have_mutagen() || !have_atomicparsley())
    GTEST_SKIP() << "ffmpeg, mutagen or AtomicParsley missing";
  ScratchDir dir;
  run_out("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.3 -c:a aac -b:a 64k " +
          shell_quoted(dir / "a.m4a"));
  run_out("AtomicParsley " + shell_quoted(dir / "a.m4a") + " --genre Rock --title T -o " +
          shell_quoted(dir / "ap.m4a") + " >/dev/null");
  const std::string file = slurp(dir / "ap.m4a");

  auto report = inspect_bytes(file);
  ASSERT_TRUE(report.has_value()) << report.error();
  // Without a gnre atom here, the cases below would edit an ordinary text genre and prove nothing
  // about the number.
  ASSERT_EQ(raw_keys(*report), (std::vector<std::string>{"\xC2\xA9too", "gnre", "\xC2\xA9nam"}))
      << "AtomicParsley stores a listed genre as its number";
  EXPECT_EQ(report->get("fields")->get("genre")->as_string(), "Rock");
  EXPECT_EQ(json::serialize(*report->get("multiple")->get("genre")), R"(["Rock"])");
  EXPECT_EQ(ffprobe_tag(dir / "ap.m4a", "genre"), "Rock");
  EXPECT_EQ(json::serialize(*mutagen_tags(dir / "ap.m4a").get("\xC2\xA9gen")), R"(["Rock"])");
  const std::string md5 = audio_md5(dir / "ap.m4a");

  struct Case {
    const char* edits;
    const char* genre;  // as the report, mutagen and ffprobe read it afterwards
  };
  // Just the first value is compared, so the list Jazz, Soul expects Jazz. The empty text removes
  // the tag: mutagen then has no genre key, and the check below turns that null into an empty
  // string.
  const Case cases[] = {
      {R"({"genre":"Rock"})", "Rock"},  // the same text: nothing written
      {R"({"genre":"Jazz"})", "Jazz"},
      {R"({"__values":{"genre":["Jazz","Soul"]}})", "Jazz"},
      {R"({"genre":""})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edits);
    // edit_bytes overwrites its argument with the stream's contents, so a copy keeps the tagged
    // base intact for the next case.
    std::string bytes = file;
    auto edited = edit_bytes(bytes, c.edits);
    ASSERT_TRUE(edited.has_value()) << edited.error();
    EXPECT_EQ(edited->get("fields")->get("genre")->as_string(), c.genre);
    const std::filesystem::path out = dir / "out.m4a";
    spit(out, bytes);
    const json::JsonValue tags = mutagen_tags(out);
    const json::JsonValue* genre = tags.get("\xC2\xA9gen");
    EXPECT_EQ(genre ? genre->as_array()[0].as_string() : "", c.genre);
    EXPECT_EQ(ffprobe_tag(out, "genre"), c.genre);
    EXPECT_EQ(audio_md5(out), md5);
    const std::vector<std::string> keys = raw_keys(*edited);
    const bool number_kept = std::find(keys.begin(), keys.end(), "gnre") != keys.end();
    EXPECT_EQ(number_kept, std::string(c.genre) == "Rock");
    if (std::string(c.genre) == "Rock") {
      EXPECT_EQ(bytes, file);
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick::mp4_testing
