// Edits of the generic path on real files, end to end: each file type made by
// independent tools, edited by the test program brelwick-run, and read back
// by mutagen, ffmpeg's demuxer and decoder, metaflac, flac -t, vorbiscomment
// and ogginfo (edit_matrix.py). A written file must show the new values and
// nothing else changed: the same decoded audio, the same audio bytes, the
// untouched items and the other tags' bytes as they were. A refused document
// must leave the file byte-identical.
//
// One test per file type, so the types run in parallel; each makes its own
// fixture once and reads every edited copy with one run of the script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tests/tools/olnar-brelwick/media/edit_matrix_support.h"
#include "tests/tools/olnar-brelwick/media_test_support.h"

namespace olnar::brelwick {
namespace {

using json::JsonValue;
using testing::new_picture_json;
using testing::png_of_size;
using testing::read_bytes;
using testing::run_program;
using testing::ScratchDir;
using testing::write_bytes;

struct FileType {
  const char* name;  // the fixture of edit_matrix.py
  bool vorbis;       // Vorbis comments are the primary tag (else ID3v2)
  // ffmpeg shows the primary tag (it reads no ID3v2 chunk of a WAV file, and
  // would show the INFO title over it).
  bool shown;
  const char* title;  // the primary tag's title
};

void PrintTo(const FileType& t, std::ostream* os) { *os << t.name; }

const FileType kTypes[] = {
    {"mp3_v23_v1", false, true, "Old Title"},  {"mp3_bare", false, true, ""},
    // An INFO-only WAV reports the INFO title; the edit starts from it.
    {"adts_id3", false, true, "Old Title"},    {"wav_info", false, false, "Info Title"},
    {"aiff", false, true, "Old Title"},        {"flac_padding", true, true, "Old Title"},
    {"flac_no_padding", true, true, "Old Title"}, {"ogg_vorbis", true, true, "Old Title"},
    {"opus", true, true, "Old Title"},
    // The last chunk odd and without its pad byte, or stray bytes after it:
    // the new ID3 chunk must land on the chunk grid.
    {"wav_odd_tail", false, true, ""},           {"wav_stray", false, true, ""},
    {"aiff_odd_tail", false, true, ""},
    // Two LIST/INFO chunks, one with ITRK: neither is the edit's business.
    {"wav_two_info", false, false, "Old Title"},
    // An APEv2 tag the edit does not touch (ffmpeg shows an ADTS file's
    // APEv2 tag instead of its ID3v2 tag).
    {"mp3_ape", false, true, "Old Title"},        {"adts_ape", false, false, "Old Title"},
};

// What one edit must do to a file of a given type.
struct Cell {
  std::string name;
  std::string doc;
  std::string error;  // the refusal, or "" when the edit is written
  // Written: the groups of items the edit may change ("title", "year",
  // "track", or a custom name) and the expected results.
  std::set<std::string> touched;
  std::map<std::string, JsonValue> fields;  // title (array), year (array), track (string)
  std::optional<std::vector<std::pair<std::string, std::string>>> raw;  // Vorbis: touched items
  enum class Pictures { Same, None, AppendOne, SixtyFour } pictures = Pictures::Same;
};

std::string text_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

JsonValue texts(std::initializer_list<const char*> list) {
  json::JsonArray out;
  for (const char* t : list) out.emplace_back(t);
  return JsonValue(std::move(out));
}

Cell refused(std::string name, std::string doc, std::string error) {
  Cell c;
  c.name = std::move(name);
  c.doc = std::move(doc);
  c.error = std::move(error);
  return c;
}

// A field of a report; "" in the report of a file without tags, which lists
// no fields.
std::string report_text(const JsonValue& report, const char* field) {
  const JsonValue* fields = report.get("fields");
  if (fields && fields->is_object() && fields->as_object().empty()) return "";
  const JsonValue* v = fields ? fields->get(field) : nullptr;
  return v && v->is_string() ? v->as_string() : std::string("<missing>");
}

std::vector<Cell> cells_for(const FileType& type, const JsonValue& before_report) {
  const std::string title = type.title;
  const JsonValue* artwork = before_report.get("artwork");
  const std::string listing = artwork ? json::serialize(*artwork) : "[]";
  const std::string kept_first =
      artwork && !artwork->as_array().empty() ? json::serialize(artwork->as_array()[0]) + ","
                                               : "";
  std::string pictures65 = "[", pictures64 = "[";
  for (int i = 0; i < 65; ++i) {
    const std::string p = new_picture_json("p" + std::to_string(i), png_of_size(40));
    pictures65 += (i ? "," : "") + p;
    if (i < 64) pictures64 += (i ? "," : "") + p;
  }
  pictures65 += "]";
  pictures64 += "]";
  const std::string new_title = "New Title \u2713 \u00e9";

  using P = Cell::Pictures;
  using Raw = std::vector<std::pair<std::string, std::string>>;
  std::vector<Cell> cells;
  // The document names the title the primary tag already has: nothing
  // changes (a Vorbis comment block is still written, as it was).
  cells.push_back({"title unchanged", R"({"title":")" + title + "\"}", "", {}, {}, {}, P::Same});
  cells.push_back({"title", R"({"title":")" + new_title + "\"}", "", {"title"},
                   {{"title", texts({new_title.c_str()})}}, Raw{{"TITLE", new_title}}, P::Same});
  // Every DATE and YEAR comment, whatever the case of its name, gives way
  // to one DATE.
  cells.push_back({"year 2020", R"({"year":"2020"})", "", {"year"}, {{"year", texts({"2020"})}},
                   Raw{{"DATE", "2020"}}, P::Same});
  cells.push_back({"track 3/12", R"({"track":"3/12"})", "", {"track"}, {{"track", "3/12"}},
                   Raw{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", "12"}}, P::Same});
  cells.push_back({"track 3/", R"({"track":"3/"})", "", {"track"}, {{"track", "3/"}},
                   Raw{{"TRACKNUMBER", "3"}, {"TRACKTOTAL", ""}}, P::Same});
  cells.push_back({"track 3", R"({"track":"3"})", "", {"track"}, {{"track", "3"}},
                   Raw{{"TRACKNUMBER", "3"}}, P::Same});
  cells.push_back({"track cleared", R"({"track":""})", "", {"track"}, {{"track", ""}}, Raw{},
                   P::Same});
  if (type.vorbis) {
    cells.push_back({"title list", R"({"__values":{"title":["One","Two"]}})", "", {"title"},
                     {{"title", texts({"One", "Two"})}}, Raw{{"TITLE", "One"}, {"TITLE", "Two"}},
                     P::Same});
    // Both spellings of MyTag give way to the name as written; the other
    // custom comment stays where it was.
    cells.push_back({"custom", R"({"__custom":{"MYTAG":["c"]}})", "", {"mytag"}, {}, {},
                     P::Same});
  } else {
    cells.push_back(refused("title list", R"({"__values":{"title":["One","Two"]}})",
                            "Multiple-value editing unavailable for this container"));
  }
  cells.push_back(refused("lyrics", R"({"__lyrics":"la la"})", "Unknown metadata field"));
  cells.push_back({"artwork echo", R"({"__artwork":)" + listing + "}", "", {}, {}, {}, P::Same});
  cells.push_back({"artwork removed", R"({"__artwork":[]})", "", {}, {}, {}, P::None});
  cells.push_back(refused("65 pictures", R"({"__artwork":)" + pictures65 + "}",
                          "At most 64 pictures are supported"));
  cells.push_back({"64 pictures", R"({"__artwork":)" + pictures64 + "}", "", {}, {}, {},
                   P::SixtyFour});
  // A 300 KB picture outgrows FLAC padding, moves the audio, and spreads
  // the Ogg comment packet over more pages, so every audio page is
  // renumbered.
  cells.push_back({"large picture added",
                   R"({"__artwork":[)" + kept_first +
                       new_picture_json("large", png_of_size(300 * 1024)) + "]}",
                   "", {}, {}, {}, P::AppendOne});
  return cells;
}

// The items of a dump (group, key, value) whose group is not touched.
std::vector<std::string> untouched_items(const JsonValue& dump, const std::set<std::string>& touched,
                                         const char* member = "items") {
  std::vector<std::string> out;
  for (const JsonValue& item : dump.get(member)->as_array()) {
    const auto& a = item.as_array();
    std::string group = a[0].as_string();
    if (group.empty() && touched.count(text_lower(a[1].as_string()))) continue;
    if (touched.count(group)) continue;
    out.push_back(json::serialize(item));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> touched_raw(const JsonValue& dump,
                                                             const std::set<std::string>& touched) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const JsonValue& item : dump.get("items")->as_array()) {
    const auto& a = item.as_array();
    if (touched.count(a[0].as_string()))
      out.emplace_back(a[1].as_string(), a[2].as_string());
  }
  return out;
}

class GenericEditMatrix : public ::testing::TestWithParam<FileType> {};

TEST_P(GenericEditMatrix, WritesWhatWasAskedAndNothingElse) {
  const FileType& type = GetParam();
  if (!testing::edit_matrix_tools_present()) GTEST_SKIP() << "a media tool is missing";
  ScratchDir dir;
  const std::string fixture = testing::make_edit_fixture(dir, type.name);
  ASSERT_FALSE(fixture.empty());
  const std::string original = read_bytes(fixture);
  const std::string ext = std::filesystem::path(fixture).extension().string();

  auto brelwick = [&](std::vector<std::string> args) {
    args.insert(args.begin(), BRELWICK_RUN_BIN);
    testing::ProgramRun r = run_program(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto parsed = json::parse(r.out);
    EXPECT_TRUE(parsed && parsed->is_object()) << r.out;
    return parsed && parsed->is_object() ? *parsed : JsonValue::object();
  };
  const JsonValue before_report = brelwick({fixture});
  ASSERT_TRUE(before_report.get("ok") && before_report.get("ok")->as_bool())
      << json::serialize(before_report);

  const std::vector<Cell> cells = cells_for(type, before_report);
  std::vector<std::string> written_paths{fixture};
  std::vector<const Cell*> written;
  std::vector<bool> left_alone;  // per written cell: the file kept every byte
  std::vector<JsonValue> answers;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& cell = cells[i];
    SCOPED_TRACE(cell.name);
    const std::string copy = dir / ("cell" + std::to_string(i) + ext);
    const std::string doc = dir / ("cell" + std::to_string(i) + ".json");
    write_bytes(copy, original);
    write_bytes(doc, cell.doc);
    JsonValue answer = brelwick({copy, doc});
    if (!cell.error.empty()) {
      EXPECT_EQ(json::serialize(answer), testing::error_json(cell.error));
      EXPECT_TRUE(read_bytes(copy) == original) << "a refused edit changed the file";
      continue;
    }
    const JsonValue* ok = answer.get("ok");
    EXPECT_TRUE(ok && ok->is_bool() && ok->as_bool()) << json::serialize(answer);
    if (!ok || !ok->is_bool() || !ok->as_bool()) continue;
    // A fresh inspection of the written file answers what the edit answered.
    EXPECT_EQ(json::serialize(brelwick({copy})), json::serialize(answer));
    // An edit that changes no value leaves every byte of an ID3v2-primary
    // file.
    if (!type.vorbis && cell.touched.empty() && cell.pictures == Cell::Pictures::Same) {
      EXPECT_TRUE(read_bytes(copy) == original) << "an edit that changes nothing wrote";
    }
    // The answer is the report of the edited file.
    if (cell.fields.count("track")) {
      EXPECT_EQ(report_text(answer, "track"), cell.fields.at("track").as_string());
    }
    if (cell.fields.count("year")) {
      EXPECT_EQ(report_text(answer, "year"), "2020");
    }
    if (cell.fields.count("title")) {
      EXPECT_EQ(report_text(answer, "title"), cell.fields.at("title").as_array()[0].as_string());
    }
    // The first cell sends the title the report shows: nothing changes.
    // (A file without any tag answers the primary tag made for the edit.)
    if (i == 0 && !before_report.get("fields")->as_object().empty()) {
      EXPECT_EQ(json::serialize(*answer.get("fields")),
                json::serialize(*before_report.get("fields")));
    }
    written_paths.push_back(copy);
    written.push_back(&cell);
    left_alone.push_back(read_bytes(copy) == original);
    answers.push_back(std::move(answer));
  }

  std::vector<std::string> dump_args{"/usr/bin/python3", testing::edit_matrix_script(), "dump"};
  dump_args.insert(dump_args.end(), written_paths.begin(), written_paths.end());
  testing::ProgramRun dumped = run_program(dump_args);
  ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
  auto dumps = json::parse(dumped.out);
  ASSERT_TRUE(dumps && dumps->is_array()) << dumped.out;
  const json::JsonArray& all = dumps->as_array();
  ASSERT_EQ(all.size(), written_paths.size());
  const JsonValue& before = all[0];
  ASSERT_EQ(json::serialize(*before.get("problems")), "[]") << "the fixture itself";

  for (std::size_t i = 0; i < written.size(); ++i) {
    const Cell& cell = *written[i];
    const JsonValue& after = all[i + 1];
    SCOPED_TRACE(cell.name);
    EXPECT_EQ(json::serialize(*after.get("problems")), "[]");
    // Nothing lost: the same decoded audio, audio bytes and other tags.
    EXPECT_EQ(after.get("audio_md5")->as_string(), before.get("audio_md5")->as_string());
    EXPECT_EQ(after.get("payload")->as_string(), before.get("payload")->as_string());
    EXPECT_EQ(json::serialize(*after.get("kept")), json::serialize(*before.get("kept")));
    if (type.vorbis) {
      EXPECT_EQ(after.get("vendor")->as_string(), before.get("vendor")->as_string());
    } else if (after.get("id3_version") && !left_alone[i]) {
      EXPECT_EQ(after.get("id3_version")->as_unsigned(), 4u) << "rendered as ID3v2.4";
    }
    // A file without a primary tag gets one that starts from what its
    // report showed, the same whatever the edit names: every written cell
    // agrees with the title cell outside the title and what it touches.
    const bool had_primary = type.vorbis || !before.get("items")->as_array().empty();
    if (had_primary || left_alone[i]) {
      EXPECT_EQ(untouched_items(after, cell.touched), untouched_items(before, cell.touched));
    } else {
      std::set<std::string> both = cell.touched;
      both.insert("title");
      const auto title_cell = std::find_if(written.begin(), written.end(),
                                           [](const Cell* c) { return c->name == "title"; });
      ASSERT_NE(title_cell, written.end());
      const JsonValue& reference = all[1 + static_cast<std::size_t>(title_cell - written.begin())];
      EXPECT_EQ(untouched_items(after, both), untouched_items(reference, both));
    }
    // The tags kept beside the primary tag change in the fields the edit
    // changed, and only there: no old value of those fields stays behind.
    EXPECT_EQ(untouched_items(after, cell.touched, "secondary"),
              untouched_items(before, cell.touched, "secondary"));
    std::set<std::string> old_values;
    for (const JsonValue& item : before.get("secondary")->as_array())
      if (cell.touched.count(item.as_array()[0].as_string()))
        old_values.insert(item.as_array()[2].as_string());
    for (const JsonValue& item : after.get("secondary")->as_array()) {
      if (cell.touched.count(item.as_array()[0].as_string())) {
        EXPECT_FALSE(old_values.count(item.as_array()[2].as_string())) << json::serialize(item);
      }
    }

    // The new values, as mutagen reads them.
    const JsonValue& fields = *after.get("fields");
    for (const auto& [field, want] : cell.fields)
      EXPECT_EQ(json::serialize(*fields.get(field)), json::serialize(want)) << field;
    if (type.vorbis && cell.raw) {
      EXPECT_EQ(touched_raw(after, cell.touched), *cell.raw);
    }
    if (cell.name == "custom") {
      // MyTag=a and mytag=b are replaced by one MYTAG=c at the end.
      const auto& items = after.get("items")->as_array();
      ASSERT_FALSE(items.empty());
      EXPECT_EQ(json::serialize(items.back()), R"(["","MYTAG","c"])");
      std::size_t mytags = 0;
      for (const JsonValue& it : items)
        if (text_lower(it.as_array()[1].as_string()) == "mytag") ++mytags;
      EXPECT_EQ(mytags, 1u);
    }

    const json::JsonArray& pics_before = before.get("pictures")->as_array();
    const json::JsonArray& pics_after = after.get("pictures")->as_array();
    switch (cell.pictures) {
      case Cell::Pictures::Same:
        EXPECT_EQ(json::serialize(*after.get("pictures")), json::serialize(*before.get("pictures")));
        break;
      case Cell::Pictures::None:
        EXPECT_TRUE(pics_after.empty());
        break;
      case Cell::Pictures::AppendOne:
        ASSERT_EQ(pics_after.size(), std::min<std::size_t>(pics_before.size(), 1) + 1);
        if (!pics_before.empty()) {
          EXPECT_EQ(json::serialize(pics_after[0]), json::serialize(pics_before[0]));
        }
        EXPECT_EQ(pics_after.back().as_array()[2].as_string(), "large");
        break;
      case Cell::Pictures::SixtyFour:
        ASSERT_EQ(pics_after.size(), 64u);
        for (std::size_t k = 0; k < 64; ++k)
          EXPECT_EQ(pics_after[k].as_array()[2].as_string(), "p" + std::to_string(k));
        break;
    }

    // And as a player shows them.
    const JsonValue& shown = *after.get("ffprobe");
    if (!type.shown) continue;
    if (cell.fields.count("title")) {
      // ffmpeg joins the values of one name with ";".
      std::string joined;
      for (const JsonValue& v : cell.fields.at("title").as_array())
        joined += (joined.empty() ? "" : ";") + v.as_string();
      EXPECT_EQ(shown.get("title")->as_string(), joined);
    }
    if (cell.fields.count("year")) {
      EXPECT_EQ(shown.get("date")->as_string(), "2020");
    }
    if (cell.fields.count("track")) {
      std::string want = cell.fields.at("track").as_string();
      // ffmpeg shows a Vorbis TRACKNUMBER alone.
      if (type.vorbis) want = want.substr(0, want.find('/'));
      EXPECT_EQ(shown.get("track")->as_string(), want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, GenericEditMatrix, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace olnar::brelwick
