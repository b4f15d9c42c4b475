// Items a report does not show, in real files (hidden_items.py), through
// brelwick-run: an edit that does not touch them keeps them, an edit that
// would drop them is announced by the report, and a fragmented MP4, which no
// edit can rewrite soundly, is reported read only and refused untouched.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using testing::read_bytes;
using testing::run_program;
using testing::ScratchDir;

constexpr const char* kUnlistedWarning =
    "artwork: the file stores pictures not listed here; changing artwork replaces them";

class HiddenItems : public testing::ScriptMadeFiles<HiddenItems> {
 protected:
  static void SetUpTestSuite() { make_files("media/hidden_items.py", {"ffmpeg", "wavpack"}); }

  // What hidden_items.py counts in the file (covr atoms, file icons, APEv2
  // items in stored order).
  json::JsonValue count(const std::string& path) { return script_json({"count", path}); }

  static bool has_warning(const json::JsonValue& report, const std::string& text) {
    const json::JsonValue* warnings = report.get("warnings");
    if (!warnings || !warnings->is_array()) return false;
    for (const json::JsonValue& w : warnings->as_array())
      if (w.is_string() && w.as_string() == text) return true;
    return false;
  }
};

TEST_F(HiddenItems, FragmentedMp4IsReadOnlyAndEditsLeaveItUntouched) {
  const std::string path = copy("mp4_fragmented");
  const std::string before = read_bytes(path);
  const json::JsonValue report = run(path);
  ASSERT_TRUE(report.get("ok") && report.get("ok")->as_bool()) << json::serialize(report);
  EXPECT_EQ(report.get("fields")->get("title")->as_string(), "Fragment Title");
  ASSERT_NE(report.get("sourceReadOnly"), nullptr);
  EXPECT_TRUE(report.get("sourceReadOnly")->as_bool());
  EXPECT_TRUE(report.get("writableFields")->as_array().empty());
  EXPECT_TRUE(report.get("multiWritableFields")->as_array().empty());
  EXPECT_FALSE(report.get("artworkWritable")->as_bool());
  EXPECT_FALSE(report.get("customWritable")->as_bool());
  EXPECT_TRUE(has_warning(report, "Fragmented MP4: its movie fragments keep offsets that an edit "
                                  "would have to move; read only"))
      << json::serialize(*report.get("warnings"));

  // Every change is refused before a byte moves; an echo changes nothing
  // and answers the inspection.
  for (const char* edit : {R"({"title":"New"})", R"({"album":"New Album"})",
                           R"({"__custom":{"MyTag":["x"]}})"}) {
    SCOPED_TRACE(edit);
    const json::JsonValue answer = run(path, edit);
    const json::JsonValue* error = answer.get("error");
    ASSERT_NE(error, nullptr) << json::serialize(answer);
    EXPECT_EQ(error->as_string(), "Fragmented MP4 editing is unavailable; original retained");
    EXPECT_TRUE(read_bytes(path) == before);
  }
  for (const char* echo : {R"({"title":"Fragment Title"})", R"({"__artwork":[]})"}) {
    SCOPED_TRACE(echo);
    EXPECT_EQ(run(path, echo), report);
    EXPECT_TRUE(read_bytes(path) == before);
  }
}

TEST_F(HiddenItems, ApeEditKeepsEveryStoredItemOfAnUntouchedKey) {
  for (const char* name : {"wv_ape_twice", "mp3_ape_twice"}) {
    SCOPED_TRACE(name);
    const std::string path = copy(name);
    const json::JsonValue stored = count(path);
    const json::JsonValue before = run(path);
    ASSERT_TRUE(before.get("ok")->as_bool()) << json::serialize(before);

    // The title changes (the APEv2 tag's on a WavPack file, the ID3v2
    // tag's on an MPEG file); both Artist items stay, in their order.
    const json::JsonValue after = run(path, R"({"title":"New Title"})");
    ASSERT_TRUE(after.get("ok")->as_bool()) << json::serialize(after);
    EXPECT_EQ(after.get("fields")->get("title")->as_string(), "New Title");
    EXPECT_EQ(*after.get("fields")->get("artist"), *before.get("fields")->get("artist"));
    EXPECT_EQ(run(path), after);
    const json::JsonValue now = count(path);
    json::JsonArray items;
    for (const json::JsonValue& item : now.get("ape")->as_array())
      if (item.as_array()[0].as_string() != "Title") items.push_back(item);
    json::JsonArray kept;
    for (const json::JsonValue& item : stored.get("ape")->as_array())
      if (item.as_array()[0].as_string() != "Title") kept.push_back(item);
    // On an MPEG file the title goes to its ID3v2 tag, and a title the
    // APEv2 tag holds changes with it, so that no old title comes back.
    EXPECT_EQ(json::JsonValue(items), json::JsonValue(kept));
    int titles = 0;
    for (const json::JsonValue& item : now.get("ape")->as_array())
      if (item.as_array()[0].as_string() == "Title") {
        ++titles;
        EXPECT_EQ(item.as_array()[1].as_string(), "New Title");
      }
    EXPECT_EQ(titles, 1);
  }

  // Editing the key replaces every item of it, the hidden one included.
  const std::string path = copy("wv_ape_twice");
  const json::JsonValue answer = run(path, R"({"artist":"Only Artist"})");
  ASSERT_TRUE(answer.get("ok")->as_bool()) << json::serialize(answer);
  int artists = 0;
  const json::JsonValue now = count(path);
  for (const json::JsonValue& item : now.get("ape")->as_array())
    if (item.as_array()[0].as_string() == "Artist" || item.as_array()[0].as_string() == "ARTIST") {
      ++artists;
      EXPECT_EQ(item.as_array()[1].as_string(), "Only Artist");
    }
  EXPECT_EQ(artists, 1);
}

TEST_F(HiddenItems, ReportSaysWhenAnArtworkEditWouldDropUnlistedPictures) {
  struct Case {
    const char* name;
    const char* counted;  // what count() counts of the hidden kind
  } cases[] = {{"mp4_two_covr", "covr"}, {"flac_two_icons", "icons"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = copy(c.name);
    const json::JsonValue report = run(path);
    ASSERT_TRUE(report.get("ok")->as_bool()) << json::serialize(report);
    EXPECT_EQ(report.get("artwork")->as_array().size(), 1u);
    EXPECT_TRUE(has_warning(report, kUnlistedWarning))
        << json::serialize(*report.get("warnings"));
    ASSERT_EQ(count(path).get(c.counted)->as_unsigned(), 2u);

    // An edit that leaves artwork alone, or sends its listing back, keeps
    // the unlisted picture; the report still says so.
    json::JsonObject echo;
    echo.append_unique("title", "New Title");
    echo.append_unique("__artwork", *report.get("artwork"));
    const json::JsonValue kept = run(path, json::serialize(json::JsonValue(std::move(echo))));
    ASSERT_TRUE(kept.get("ok")->as_bool()) << json::serialize(kept);
    EXPECT_EQ(count(path).get(c.counted)->as_unsigned(), 2u);
    EXPECT_TRUE(has_warning(kept, kUnlistedWarning));
    EXPECT_EQ(run(path), kept);

    // Changing artwork replaces them all, as announced.
    const json::JsonValue cleared = run(path, R"({"__artwork":[]})");
    ASSERT_TRUE(cleared.get("ok")->as_bool()) << json::serialize(cleared);
    EXPECT_EQ(count(path).get(c.counted)->as_unsigned(), 0u);
    EXPECT_FALSE(has_warning(cleared, kUnlistedWarning));
  }
}

TEST_F(HiddenItems, NoWarningWithoutUnlistedPictures) {
  // The same kinds of file with one covr atom, one icon: nothing is hidden.
  ScratchDir dir;
  const std::string m4a = dir / "one.m4a";
  const testing::ProgramRun made = run_program(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2", "-c:a", "aac", m4a});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const json::JsonValue report = run(m4a);
  ASSERT_TRUE(report.get("ok")->as_bool());
  EXPECT_FALSE(has_warning(report, kUnlistedWarning));
  EXPECT_EQ(report.get("sourceReadOnly"), nullptr);
}

}  // namespace
}  // namespace olnar::brelwick
