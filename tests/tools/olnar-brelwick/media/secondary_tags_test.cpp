// Edits of files whose ID3v2 tag keeps company (ID3v1 and APEv2 at the end of
// MPEG and ADTS files, RIFF INFO in WAV, text chunks in AIFF), made by ffmpeg
// and mutagen (secondary_tags.py), edited by brelwick-run and read back with
// mutagen, ffmpeg's decoder and the script's own walkers of each tag.
//
// An edit changes only what it names: one that changes no value the report
// shows leaves the file byte-identical; a changed field changes alike, in
// place, in every tag that holds it, and never appears in a tag that lacks
// it; a cleared field goes from every tag that holds it; a value equal to the
// one the report showed is no change; every other stored item keeps its
// bytes and the audio is unchanged. A file without an ID3v2 tag gets one
// seeded from what its report showed, with the full text where the ID3v1
// value is only a lossy copy of the APEv2 one. Every answer is what a fresh
// inspection of the written file shows.
//
// One test per fixture, so the fixtures run in parallel; each makes its file
// once and reads every edited copy with one run of the script.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media/edit_matrix_support.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using json::JsonValue;
using testing::read_bytes;
using testing::run_program;
using testing::ScratchDir;
using testing::write_bytes;

// The report fields the script maps to stored items.
const char* const kStoredFields[] = {"title", "artist", "album",   "year",
                                     "track", "genre",  "comment", "copyright"};

struct Fixture {
  const char* name;  // a fixture of secondary_tags.py
  // The title a new ID3v2 tag starts from when the report shows a lossy
  // copy of it (nullptr: the report's own title).
  const char* full_title;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

const Fixture kFixtures[] = {
    {"mp3_agree", nullptr},
    {"mp3_disagree", nullptr},
    {"mp3_v1_only", nullptr},
    {"mp3_ape_only", nullptr},
    {"mp3_lossy_v1",
     "\u65e5\u672c\u8a9e\u306e\u30bf\u30a4\u30c8\u30eb and a long English tail"},
    {"mp3_v2_untitled", nullptr},
    {"adts_v1_ape", nullptr},
    {"adts_v2_ape", nullptr},
    {"wav_info_only", nullptr},
    {"wav_v2_info", nullptr},
    {"aiff_text_only", nullptr},
    {"aiff_v2_text", nullptr},
};

struct Edit {
  std::string name;
  std::map<std::string, std::string> fields;  // what the document sets
  std::string doc;
  // The fields whose values differ from those the report showed: a value
  // equal to the one shown is no change, in any tag.
  std::map<std::string, std::string> changes = {};
  bool changes_nothing = false;  // no shown value changes: no byte may move
  bool clears_all = false;
};

std::string script() { return std::string(BRELWICK_TEST_DIR) + "/media/secondary_tags.py"; }

std::string doc_of(const std::map<std::string, std::string>& fields) {
  json::JsonObject doc;
  for (const auto& [name, value] : fields) doc.insert(name, JsonValue(value));
  return json::serialize(JsonValue(std::move(doc)));
}

std::vector<Edit> edits_for(const JsonValue& report) {
  std::map<std::string, std::string> shown, cleared;
  for (const auto& [name, value] : report.get("fields")->as_object()) {
    shown[name] = value.as_string();
    if (!value.as_string().empty()) cleared[name] = "";
  }
  auto edit = [](std::string name, std::map<std::string, std::string> fields) {
    Edit e{std::move(name), fields, doc_of(fields)};
    return e;
  };
  std::vector<Edit> out;
  out.push_back(edit("nothing", {}));
  out.push_back(edit("echo", shown));
  out.back().doc = json::serialize(*report.get("fields"));  // the report's own text
  out.push_back(edit("artwork none", {}));
  out.back().doc = R"({"__artwork":[]})";
  for (Edit& e : out) e.changes_nothing = true;
  out.push_back(edit("title", {{"title", "New Title"}}));
  out.push_back(edit("title cleared", {{"title", ""}}));
  out.push_back(edit("track 3/12", {{"track", "3/12"}}));
  out.push_back(edit("album", {{"album", "New Album"}}));
  out.push_back(edit("artist and comment cleared", {{"artist", "X"}, {"comment", ""}}));
  out.push_back(edit("everything cleared", cleared));
  out.back().clears_all = true;
  for (Edit& e : out)
    for (const auto& [name, value] : e.fields)
      if (shown[name] != value) e.changes[name] = value;
  return out;
}

// The script's dump of each file, in order; empty, with a test failure,
// when the script fails.
json::JsonArray dump_files(const std::vector<std::string>& files) {
  std::vector<std::string> args{"/usr/bin/python3", script(), "dump"};
  args.insert(args.end(), files.begin(), files.end());
  const testing::ProgramRun dumped = run_program(args);
  EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
  auto dumps = json::parse(dumped.out);
  EXPECT_TRUE(dumps && dumps->is_array()) << dumped.out;
  return dumps && dumps->is_array() ? dumps->as_array() : json::JsonArray();
}

// The script finds no problem in an edited file, and its decoded audio, its
// audio bytes and every part that holds no tag are as they were.
void expect_audio_kept(const JsonValue& before, const JsonValue& after) {
  EXPECT_EQ(json::serialize(*after.get("problems")), "[]");
  EXPECT_EQ(after.get("audio_md5")->as_string(), before.get("audio_md5")->as_string());
  EXPECT_EQ(after.get("payload")->as_string(), before.get("payload")->as_string());
  EXPECT_EQ(json::serialize(*after.get("kept")), json::serialize(*before.get("kept")));
}

// What ID3v1 stores of a value: the track number alone.
std::string id3v1_text(const std::string& field, const std::string& value) {
  return field == "track" ? value.substr(0, value.find('/')) : value;
}

// The members in which two reports differ, "" when none: a readable failure
// for reports of some kilobytes.
std::string report_difference(const JsonValue& got, const JsonValue& want) {
  if (!got.is_object() || !want.is_object()) return json::serialize(got);
  std::string out;
  std::set<std::string> names;
  for (const auto& [name, value] : got.as_object()) names.insert(name);
  for (const auto& [name, value] : want.as_object()) names.insert(name);
  for (const std::string& name : names) {
    const JsonValue* a = got.get(name);
    const JsonValue* b = want.get(name);
    if (a && b && *a == *b) continue;
    out += "\n  " + name + ": " + (a ? json::serialize(*a) : "<absent>") + "\n    wanted " +
           (b ? json::serialize(*b) : "<absent>");
  }
  return out;
}

// A report's field, "" when it lists none.
std::string shown(const JsonValue& report, const std::string& field) {
  const JsonValue* fields = report.get("fields");
  const JsonValue* value = fields ? fields->get(field) : nullptr;
  return value && value->is_string() ? value->as_string() : "";
}

const JsonValue* tag_of(const JsonValue& dump, const std::string& kind) {
  for (const JsonValue& tag : dump.get("tags")->as_array())
    if (tag.get("kind")->as_string() == kind) return &tag;
  return nullptr;
}

// An ID3v1 genre byte from 192 on names no genre: the tag holds no value
// there for an edit to clear or to lose, and the byte stays as stored.
bool names_no_genre(const std::string& kind, const std::string& field, const std::string& text) {
  return kind == "id3v1" && field == "genre" && !text.empty() && std::stoi(text) >= 192;
}

// A tag's items as the edit must leave them: an item of a field the edit
// sets by its new text, a cleared one gone (an ID3v1 field stays, empty),
// every other item by its stored bytes, in stored order.
std::vector<std::string> expected_items(const std::string& kind, const JsonValue& tag,
                                        const Edit& edit) {
  std::vector<std::string> out;
  for (const JsonValue& item : tag.get("items")->as_array()) {
    const auto& a = item.as_array();
    const std::string& field = a[0].as_string();
    const std::string& key = a[1].as_string();
    auto set = edit.changes.find(field);
    if (set == edit.changes.end() || field.empty()) {
      out.push_back(key + " bytes " + json::serialize(a[2]));
    } else if (set->second.empty() && names_no_genre(kind, field, a[3].as_string())) {
      out.push_back(key + " text " + json::serialize(a[3]));
    } else if (kind == "id3v1") {
      out.push_back(key + " text " + json::serialize(JsonValue(id3v1_text(field, set->second))));
    } else if (!set->second.empty()) {
      out.push_back(key + " text " + json::serialize(JsonValue(set->second)));
    }
  }
  return out;
}

std::vector<std::string> written_items(const JsonValue& tag, const Edit& edit) {
  std::vector<std::string> out;
  for (const JsonValue& item : tag.get("items")->as_array()) {
    const auto& a = item.as_array();
    const std::string& field = a[0].as_string();
    const bool named = !field.empty() && edit.changes.count(field);
    out.push_back(a[1].as_string() + (named ? " text " : " bytes ") +
                  json::serialize(named ? a[3] : a[2]));
  }
  return out;
}

// The ID3v2 fields (as mutagen reads them) the edit must leave, "" for none.
std::map<std::string, std::string> expected_id3v2(const Fixture& fixture, const JsonValue& report,
                                                  const JsonValue& before, const Edit& edit) {
  std::map<std::string, std::string> out;
  const JsonValue& id3v2 = *before.get("id3v2");
  for (const char* field : kStoredFields) {
    std::string value;
    if (!id3v2.is_null()) {
      const JsonValue* stored = id3v2.get("fields")->get(field);
      value = stored ? stored->as_string() : "";
    } else {
      // A new tag starts from what the report showed.
      value = report.get("fields")->get(field)->as_string();
      if (std::string(field) == "title" && fixture.full_title) value = fixture.full_title;
    }
    auto set = edit.changes.find(field);
    if (set != edit.changes.end()) value = set->second;
    if (!value.empty()) out[field] = value;
  }
  return out;
}

std::map<std::string, std::string> written_id3v2(const JsonValue& after) {
  std::map<std::string, std::string> out;
  const JsonValue& id3v2 = *after.get("id3v2");
  if (id3v2.is_null()) return out;
  for (const auto& [field, value] : id3v2.get("fields")->as_object()) out[field] = value.as_string();
  return out;
}

// The frames of fields the edit does not name: they keep every stored part.
std::vector<std::string> unnamed_frames(const JsonValue& dump, const Edit& edit) {
  std::vector<std::string> out;
  const JsonValue& id3v2 = *dump.get("id3v2");
  if (id3v2.is_null()) return out;
  for (const JsonValue& frame : id3v2.get("frames")->as_array())
    if (!edit.changes.count(frame.as_array()[0].as_string()))
      out.push_back(json::serialize(frame));
  return out;
}

class SecondaryTagEdits : public ::testing::TestWithParam<Fixture> {};

TEST_P(SecondaryTagEdits, ChangeOnlyWhatTheyName) {
  const Fixture& fixture = GetParam();
  if (!testing::tool_on_path("ffmpeg") ||
      run_program({"/usr/bin/python3", "-c", "import mutagen"}).exit_code != 0)
    GTEST_SKIP() << "ffmpeg or mutagen is missing";
  ScratchDir dir;
  const std::string made = testing::make_edit_fixture(dir, fixture.name, script());
  ASSERT_FALSE(made.empty());
  const std::string original = read_bytes(made);
  const std::string ext = std::filesystem::path(made).extension().string();
  const JsonValue report = testing::run_brelwick(dir, made);
  ASSERT_TRUE(report.get("ok") && report.get("ok")->as_bool()) << json::serialize(report);

  // The echo names every field, those the report shows empty too: a value
  // equal to the one shown is no change, so it clears nothing in the other
  // tags either, and no byte moves.
  std::vector<Edit> edits = edits_for(report);
  std::vector<std::string> dumped_files{made};
  std::vector<JsonValue> answers, fresh;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const Edit& edit = edits[i];
    SCOPED_TRACE(edit.name + " " + edit.doc);
    const std::string copy = dir / ("edit" + std::to_string(i) + ext);
    write_bytes(copy, original);
    answers.push_back(testing::run_brelwick(dir, copy, &edit.doc));
    fresh.push_back(testing::run_brelwick(dir, copy));
    dumped_files.push_back(copy);
    const JsonValue& answer = answers.back();
    ASSERT_TRUE(answer.get("ok") && answer.get("ok")->as_bool()) << json::serialize(answer);
    EXPECT_EQ(report_difference(answer, fresh.back()), "")
        << "the answer is not what a fresh inspection shows";
    if (edit.changes_nothing) {
      EXPECT_TRUE(read_bytes(copy) == original)
          << "a change of no value wrote " << read_bytes(copy).size() << " bytes for "
          << original.size();
      EXPECT_EQ(report_difference(answer, report), "") << "the answer is not the report";
    }
    for (const auto& [field, value] : edit.fields)
      EXPECT_EQ(shown(answer, field), value) << field;
  }

  const json::JsonArray all = dump_files(dumped_files);
  ASSERT_EQ(all.size(), edits.size() + 1);
  const JsonValue& before = all[0];
  ASSERT_EQ(json::serialize(*before.get("problems")), "[]") << "the fixture itself";

  for (std::size_t i = 0; i < edits.size(); ++i) {
    const Edit& edit = edits[i];
    const JsonValue& after = all[i + 1];
    SCOPED_TRACE(edit.name + " " + edit.doc);
    expect_audio_kept(before, after);
    if (edit.changes_nothing) continue;  // byte-identical, checked above

    // The ID3v2 tag: new values where the edit names them (a new tag
    // seeded from the report), every other frame as it was, and no tag
    // where nothing is left.
    EXPECT_EQ(written_id3v2(after), expected_id3v2(fixture, report, before, edit));
    if (!before.get("id3v2")->is_null()) {
      EXPECT_EQ(unnamed_frames(after, edit), unnamed_frames(before, edit));
    }
    if (expected_id3v2(fixture, report, before, edit).empty()) {
      EXPECT_TRUE(after.get("id3v2")->is_null()) << "an ID3v2 tag with nothing in it";
    }

    // Each secondary tag, item by item, in stored order; a tag left with
    // nothing in it may go.
    std::set<std::string> kinds;
    for (const JsonValue& tag : before.get("tags")->as_array()) {
      const std::string kind = tag.get("kind")->as_string();
      kinds.insert(kind);
      SCOPED_TRACE(kind);
      const std::vector<std::string> want = expected_items(kind, tag, edit);
      const JsonValue* now = tag_of(after, kind);
      // Left empty: every item cleared by the edit or empty already.
      bool emptied = true;
      for (const JsonValue& item : tag.get("items")->as_array()) {
        const std::string& field = item.as_array()[0].as_string();
        const std::string& text = item.as_array()[3].as_string();
        auto set = edit.changes.find(field);
        emptied &= set != edit.changes.end() ? set->second.empty()
                                            : text.empty() || names_no_genre(kind, field, text);
      }
      if (now) {
        EXPECT_EQ(written_items(*now, edit), want);
        EXPECT_FALSE(edit.clears_all && emptied) << "a tag left with nothing in it";
      } else {
        EXPECT_TRUE(emptied) << "the tag is gone";
      }
    }
    for (const JsonValue& tag : after.get("tags")->as_array())
      EXPECT_TRUE(kinds.count(tag.get("kind")->as_string()))
          << "a new tag: " << json::serialize(tag);
    // A file left without tags is answered as read: no fields at all.
    if (after.get("id3v2")->is_null() && after.get("tags")->as_array().empty()) {
      EXPECT_EQ(json::serialize(*answers[i].get("fields")), "{}");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SecondaryTagEdits, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// The items of each LIST/INFO chunk of a dump, in file order.
std::vector<std::vector<std::string>> info_lists(const JsonValue& dump, const Edit& edit) {
  std::vector<std::vector<std::string>> out;
  for (const JsonValue& tag : dump.get("tags")->as_array())
    if (tag.get("kind")->as_string() == "info") out.push_back(written_items(tag, edit));
  return out;
}

// A WAV file with two LIST/INFO chunks, one before the audio and one behind
// it, and an ID3 chunk (wav_two_info): a value of either list that an edit
// changes stays in its own list, also the last item of each and the first
// of the second; every other item keeps its bytes, a list left empty goes,
// the chunks keep their order and the audio its bytes.
TEST(TwoInfoLists, AChangedItemStaysInItsOwnList) {
  if (!testing::tool_on_path("ffmpeg") ||
      run_program({"/usr/bin/python3", "-c", "import mutagen"}).exit_code != 0)
    GTEST_SKIP() << "ffmpeg or mutagen is missing";
  ScratchDir dir;
  const std::string made = testing::make_edit_fixture(dir, "wav_two_info", script());
  ASSERT_FALSE(made.empty());
  const std::string original = read_bytes(made);
  const JsonValue report = testing::run_brelwick(dir, made);
  auto edit = [&](std::string name, std::map<std::string, std::string> fields) {
    Edit e{std::move(name), fields, doc_of(fields)};
    for (const auto& [field, value] : fields)
      if (shown(report, field) != value) e.changes[field] = value;
    return e;
  };
  const std::vector<Edit> edits = {
      edit("last of the second list", {{"comment", "Changed comment"}}),
      edit("last of the first list", {{"album", "New Album"}}),
      edit("first of the first list", {{"artist", "New Artist"}}),
      edit("first of the second list changed, last cleared", {{"genre", "Jazz"}, {"comment", ""}}),
      edit("second list emptied", {{"genre", ""}, {"comment", ""}}),
  };
  std::vector<std::string> dumped_files{made};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(edits[i].name + " " + edits[i].doc);
    const std::string copy = dir / ("edit" + std::to_string(i) + ".wav");
    write_bytes(copy, original);
    const JsonValue answer = testing::run_brelwick(dir, copy, &edits[i].doc);
    ASSERT_TRUE(answer.get("ok") && answer.get("ok")->as_bool()) << json::serialize(answer);
    EXPECT_EQ(report_difference(answer, testing::run_brelwick(dir, copy)), "")
        << "the answer is not what a fresh inspection shows";
    for (const auto& [field, value] : edits[i].fields) EXPECT_EQ(shown(answer, field), value);
    dumped_files.push_back(copy);
  }

  const json::JsonArray all = dump_files(dumped_files);
  ASSERT_EQ(all.size(), edits.size() + 1);
  const JsonValue& before = all[0];
  ASSERT_EQ(json::serialize(*before.get("problems")), "[]") << "the fixture itself";
  ASSERT_EQ(info_lists(before, Edit{}).size(), 2u) << "the fixture itself";
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const Edit& e = edits[i];
    const JsonValue& after = all[i + 1];
    SCOPED_TRACE(e.name + " " + e.doc);
    expect_audio_kept(before, after);
    // Each list as it was, with the edited items' new text in their place
    // and the cleared ones gone; a list left with nothing goes, and every
    // other chunk stays where it was.
    std::vector<std::vector<std::string>> want;
    for (const JsonValue& tag : before.get("tags")->as_array())
      want.push_back(expected_items("info", tag, e));
    std::vector<std::string> want_chunks, got_chunks;
    std::size_t list = 0;
    for (const JsonValue& id : before.get("chunks")->as_array()) {
      if (id.as_string() == "LIST" && list < want.size() && want[list++].empty()) continue;
      want_chunks.push_back(id.as_string());
    }
    for (const JsonValue& id : after.get("chunks")->as_array()) got_chunks.push_back(id.as_string());
    std::erase_if(want, [](const auto& items) { return items.empty(); });
    EXPECT_EQ(info_lists(after, e), want);
    EXPECT_EQ(got_chunks, want_chunks);
    // The ID3 tag takes each value the edit sets and keeps every other frame.
    EXPECT_EQ(unnamed_frames(after, e), unnamed_frames(before, e));
    const std::map<std::string, std::string> id3 = written_id3v2(after);
    for (const auto& [field, value] : e.fields)
      EXPECT_EQ(id3.count(field) ? id3.at(field) : "", value) << field;
  }
}


}  // namespace
}  // namespace olnar::brelwick
