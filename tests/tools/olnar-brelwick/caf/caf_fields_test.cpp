/*
 * Builds CafModel values in memory and checks what the CAF field code makes of them, with no file
 * and no parser involved. Most tests pass a model through build_caf_report and compare the JSON,
 * either as one exact string or member by member. The last three tests call the parts directly:
 * the check of custom names, the field table with its lookups, the splitting of comma-separated
 * text and the resolving of aliases. Model flags such as read_only and has_midi are set by hand,
 * so a test has to put the model into the state that a parse would have left.
 */
#include "tools/olnar-brelwick/src/caf/caf_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"

namespace olnar::brelwick {
namespace {

using json::JsonValue;

// Places one fixed warning at the front of the list. Tests that look at per-field warnings erase
// or expect exactly that first element, so adding a second one here would break them.
CafModel model_of(std::vector<CafInfoEntry> entries) {
  CafModel m;
  m.info_chunk = 1;
  m.entries = std::move(entries);
  m.warnings = {"CAF has no standard embedded-picture field; other chunks are preserved"};
  return m;
}

// Comparing serialized text also checks the order of the members, not just their values.
std::string text(const JsonValue& v) { return json::serialize(v); }

std::vector<std::string> strings(const JsonValue& array) {
  std::vector<std::string> out;
  for (const JsonValue& v : array.as_array()) out.push_back(v.as_string());
  return out;
}

// The order matters: writableFields and the warnings are compared with this list element by
// element, not as sets.
const std::vector<std::string> kAllFields = {
    "title", "artist", "album", "year", "track", "genre", "comment", "albumArtist",
    "composer", "conductor", "lyricist", "publisher", "copyright", "language", "disc", "isrc",
    "key", "bpm", "grouping", "subtitle", "catalog", "barcode"};

TEST(CafReport, GoldenReport) {
  // Each entry takes a different route. "date" fills the field year, the artist text splits at its
  // comma, "KARAOKE_PROVIDER" becomes a writable custom entry, ".note" shows up in raw alone with
  // its value hidden, and "encoder" is listed as custom but read only.
  CafModel m = model_of({{"title", "Song"},
                         {"artist", "Earth, Wind & Fire"},
                         {"date", "2001"},
                         {"KARAOKE_PROVIDER", "ABC"},
                         {".note", "x"},
                         {"encoder", "Lavf"}});
  // Sizes in raw count the bytes of the stored value, not of the text shown: "Earth, Wind & Fire"
  // gives 18, and ".note" gives 1 although a longer placeholder replaces its value. The piece "
  // Wind & Fire" keeps its leading space, because splitting does not trim.
  const std::string expected =
      R"({"ok":true,"format":"Caf","tagType":"CafInfo",)"
      R"("fields":{"title":"Song","artist":"Earth","album":"","year":"2001","track":"",)"
      R"("genre":"","comment":"","albumArtist":"","composer":"","conductor":"","lyricist":"",)"
      R"("publisher":"","copyright":"","language":"","disc":"","isrc":"","key":"","bpm":"",)"
      R"("grouping":"","subtitle":"","catalog":"","barcode":""},)"
      R"("multiple":{"title":["Song"],"artist":["Earth"," Wind & Fire"],"album":[],"year":["2001"],)"
      R"("track":[],"genre":[],"comment":[],"albumArtist":[],"composer":[],"conductor":[],)"
      R"("lyricist":[],"publisher":[],"copyright":[],"language":[],"disc":[],"isrc":[],"key":[],)"
      R"("bpm":[],"grouping":[],"subtitle":[],"catalog":[],"barcode":[]},)"
      R"("writableFields":["title","artist","album","year","track","genre","comment",)"
      R"("albumArtist","composer","conductor","lyricist","publisher","copyright","language",)"
      R"("disc","isrc","key","bpm","grouping","subtitle","catalog","barcode"],)"
      R"("multiWritableFields":["title","artist","album","genre","albumArtist","composer",)"
      R"("conductor","lyricist","publisher","language","grouping","subtitle"],)"
      R"("customNameStyle":"caf","reservedCustomNames":["title","artist","album","year","date",)"
      R"("track number","track","tracknumber","genre","comments","comment","ALBUMARTIST",)"
      R"("composer","CONDUCTOR","lyricist","PUBLISHER","copyright","LANGUAGE","DISCNUMBER",)"
      R"("ISRC","key signature","tempo","GROUPING","SUBTITLE","CATALOGNUMBER","BARCODE"],)"
      R"("custom":[{"key":"KARAOKE_PROVIDER","value":"ABC","values":["ABC"],"readOnly":false},)"
      R"({"key":"encoder","value":"Lavf","values":["Lavf"],"readOnly":true}],)"
      R"("customWritable":true,"customMultiple":true,"artwork":[],"artworkWritable":false,)"
      R"("artworkWarning":"CAF has no standard embedded-picture field. Other chunks remain preserved.",)"
      R"("raw":[{"key":"title","value":"Song","size":4,"readOnly":true},)"
      R"({"key":"artist","value":"Earth, Wind & Fire","size":18,"readOnly":true},)"
      R"({"key":"date","value":"2001","size":4,"readOnly":true},)"
      R"({"key":"KARAOKE_PROVIDER","value":"ABC","size":3,"readOnly":false},)"
      R"({"key":".note","value":"[private CAF value retained]","size":1,"readOnly":true},)"
      R"({"key":"encoder","value":"Lavf","size":4,"readOnly":true}],)"
      R"("warnings":["CAF has no standard embedded-picture field; other chunks are preserved",)"
      R"("artist: comma-separated values; use Values to keep every entry"],)"
      R"("sourceReadOnly":false,"valueSeparator":","})";
  EXPECT_EQ(text(build_caf_report(m)), expected);
}

TEST(CafReport, NoInfoChunk) {
  CafModel m = model_of({});
  // Without an information chunk the report keeps its full shape: each field is present with empty
  // text and an empty list, and all 22 remain writable.
  m.info_chunk.reset();
  JsonValue r = build_caf_report(m);
  for (const std::string& f : kAllFields) {
    EXPECT_EQ(r.get("fields")->get(f)->as_string(), "") << f;
    EXPECT_TRUE(r.get("multiple")->get(f)->as_array().empty()) << f;
  }
  EXPECT_EQ(strings(*r.get("writableFields")), kAllFields);
  EXPECT_TRUE(r.get("custom")->as_array().empty());
  EXPECT_TRUE(r.get("raw")->as_array().empty());

  // A 'midi' chunk takes key and bpm even when no entry holds them.
  m.has_midi = true;
  r = build_caf_report(m);
  std::vector<std::string> without = kAllFields;
  // Erasing from a copy keeps the order of the remaining names, which the vector comparison below
  // needs.
  std::erase(without, "key");
  std::erase(without, "bpm");
  EXPECT_EQ(strings(*r.get("writableFields")), without);
  // The model's own warning comes first, then those of the fields in field order, so key stands
  // before bpm.
  EXPECT_EQ(strings(*r.get("warnings")),
            (std::vector<std::string>{
                "CAF has no standard embedded-picture field; other chunks are preserved",
                "key: native CAF values are read only", "bpm: native CAF values are read only"}));
}

// Per field: what it shows and whether it may be written.
TEST(CafReport, FieldValues) {
  struct Case {
    const char* name;
    std::vector<CafInfoEntry> entries;
    const char* field;
    std::string shown;
    std::vector<std::string> multiple;
    bool writable;
    // Leaves out the warning that model_of puts in front.
    std::vector<std::string> field_warnings;
  };
  // Longer than the 4096 characters allowed for one value. The field still shows all 5000, its
  // list entry is cut to 4096, and the field can't be written.
  const std::string long_comment(5000, 'c');
  // Empty text and an empty piece differ. An album of "" has no values and stays writable, while
  // "Pop," splits into "Pop" and "", and the empty second value makes genre read only. With
  // conflicting aliases the report still shows a value, here "2001" from "year", but refuses
  // writing.
  const std::vector<Case> cases = {
      {"alias conflict", {{"year", "2001"}, {"date", "2002"}}, "year", "2001", {"2001"}, false,
       {"year: native CAF values are read only"}},
      {"alias alone", {{"date", "2002"}}, "year", "2002", {"2002"}, true, {}},
      {"track aliases", {{"tracknumber", "3/9"}}, "track", "3/9", {"3/9"}, true, {}},
      {"comment alias", {{"comment", "c"}}, "comment", "c", {"c"}, true, {}},
      {"key case matters", {{"Title", "x"}}, "title", "", {}, true, {}},
      {"list", {{"artist", "A,B"}}, "artist", "A", {"A", "B"}, true,
       {"artist: comma-separated values; use Values to keep every entry"}},
      {"single keeps commas", {{"comments", "a,b"}}, "comment", "a,b", {"a,b"}, true, {}},
      {"empty piece", {{"artist", "A,,B"}}, "artist", "A", {"A", "", "B"}, false,
       {"artist: native CAF values are read only",
        "artist: comma-separated values; use Values to keep every entry"}},
      {"trailing comma", {{"genre", "Pop,"}}, "genre", "Pop", {"Pop", ""}, false,
       {"genre: native CAF values are read only",
        "genre: comma-separated values; use Values to keep every entry"}},
      {"empty text", {{"album", ""}}, "album", "", {}, true, {}},
      {"long single value", {{"comments", long_comment}}, "comment", long_comment,
       {long_comment.substr(0, 4096)}, false, {"comment: native CAF values are read only"}},
      {"invalid UTF-8 value", {{"title", "\xFF"}}, "title", "", {}, false,
       {"title: native CAF values are read only"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CafModel m = model_of(c.entries);
    // A model with such entries is read-only from its parse; only the field
    // rules are looked at here.
    JsonValue r = build_caf_report(m);
    EXPECT_EQ(r.get("fields")->get(c.field)->as_string(), c.shown);
    EXPECT_EQ(strings(*r.get("multiple")->get(c.field)), c.multiple);
    const auto writable = strings(*r.get("writableFields"));
    EXPECT_EQ(std::find(writable.begin(), writable.end(), c.field) != writable.end(), c.writable);
    std::vector<std::string> warnings = strings(*r.get("warnings"));
    // Drops the warning from model_of, so that what is left can be compared with the field
    // warnings of the case.
    warnings.erase(warnings.begin());
    EXPECT_EQ(warnings, c.field_warnings);
  }

  // 65 pieces: 64 shown, the field not writable.
  std::string many = "v";
  // Starts at 1 because the string already holds the first "v": 1 + 64 gives 65 pieces, one above
  // the limit.
  for (int i = 1; i < 65; ++i) many += ",v";
  JsonValue r = build_caf_report(model_of({{"artist", many}}));
  EXPECT_EQ(r.get("multiple")->get("artist")->as_array().size(), 64u);
  // Twelve fields accept several values; artist drops out here, which leaves 11.
  EXPECT_EQ(strings(*r.get("multiWritableFields")).size(), 11u);
}

TEST(CafReport, ReadOnlyModel) {
  CafModel m = model_of({{"artist", "A,B"}, {"KARAOKE_PROVIDER", "X"}});
  m.read_only = true;
  // Inserted at the front, so the model now carries two warnings, and the report has to keep both
  // in this order.
  m.warnings.insert(m.warnings.begin(), "Unknown CAF file flags; metadata read only");
  JsonValue r = build_caf_report(m);
  EXPECT_TRUE(r.get("writableFields")->as_array().empty());
  EXPECT_TRUE(r.get("multiWritableFields")->as_array().empty());
  EXPECT_FALSE(r.get("customWritable")->as_bool());
  // Stays true on a read-only model, unlike customWritable: it tells that custom entries can hold
  // several values, not that they may be edited now.
  EXPECT_TRUE(r.get("customMultiple")->as_bool());
  EXPECT_TRUE(r.get("sourceReadOnly")->as_bool());
  for (const JsonValue& e : r.get("raw")->as_array()) EXPECT_TRUE(e.get("readOnly")->as_bool());
  for (const JsonValue& e : r.get("custom")->as_array()) EXPECT_TRUE(e.get("readOnly")->as_bool());
  // The two model warnings come first, then one message for each of the 22 fields. The comma note
  // for artist directly follows artist's own message, so there are 25 in all.
  std::vector<std::string> expected = m.warnings;
  for (const std::string& f : kAllFields) {
    expected.push_back(f + ": native CAF values are read only");
    if (f == "artist")
      expected.push_back("artist: comma-separated values; use Values to keep every entry");
  }
  EXPECT_EQ(strings(*r.get("warnings")), expected);
}

TEST(CafReport, RawAndCustomEntries) {
  const std::string long_value(2000, 'w');
  // The checks below use positions, so the order of these entries matters. Raw lists all ten,
  // while custom leaves out ".note" and the field key "ALBUMARTIST"; "LONG" is therefore raw[5]
  // but custom[3].
  CafModel m = model_of({{".note", "x"},
                         {"KARAOKE_PROVIDER", "ABC"},
                         {"encoding application", "x"},
                         {"Recorded date", "x"},
                         {"ALBUMARTIST", "x"},
                         {"LONG", long_value},
                         {"LIST", "a,,b"},
                         {"\xE2\x85\xA0", "roman"},  // ROMAN NUMERAL ONE is upper case
                         {"\xFF", "v"},
                         {"BAD", "\xC0"}});
  m.read_only = true;  // as the parse leaves it, for the last two entries
  JsonValue r = build_caf_report(m);
  const json::JsonArray& raw = r.get("raw")->as_array();
  ASSERT_EQ(raw.size(), 10u);
  EXPECT_EQ(text(raw[0]), R"({"key":".note","value":"[private CAF value retained]","size":1,"readOnly":true})");
  EXPECT_EQ(text(raw[1]), R"({"key":"KARAOKE_PROVIDER","value":"ABC","size":3,"readOnly":true})");
  // The text shown is cut to 1024 characters, while size still gives the full 2000 bytes.
  EXPECT_EQ(raw[5].get("value")->as_string(), long_value.substr(0, 1024));
  EXPECT_EQ(raw[5].get("size")->as_unsigned(), 2000u);
  // A key that isn't valid UTF-8 is replaced by a placeholder, and the same is done for a value
  // below. The size remains that of the stored value, 1 byte in both cases.
  EXPECT_EQ(text(raw[8]), R"({"key":"[invalid key]","value":"v","size":1,"readOnly":true})");
  EXPECT_EQ(text(raw[9]), R"({"key":"BAD","value":"[invalid UTF-8]","size":1,"readOnly":true})");

  const json::JsonArray& custom = r.get("custom")->as_array();
  std::vector<std::string> keys;
  for (const JsonValue& c : custom) keys.push_back(c.get("key")->as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"KARAOKE_PROVIDER", "encoding application",
                                            "Recorded date", "LONG", "LIST", "\xE2\x85\xA0",
                                            "[invalid key]", "BAD"}));
  EXPECT_EQ(custom[3].get("value")->as_string(), long_value.substr(0, 1024));
  // Only "value" is shortened; "values" carries the whole text, so a client that edits the list
  // doesn't lose the end of it.
  EXPECT_EQ(strings(*custom[3].get("values")), std::vector<std::string>{long_value});
  EXPECT_EQ(strings(*custom[4].get("values")), (std::vector<std::string>{"a", "", "b"}));

  // Which entries are writable on a writable model.
  m.entries.resize(8);
  m.read_only = false;
  r = build_caf_report(m);
  std::vector<bool> read_only;
  for (const JsonValue& c : r.get("custom")->as_array()) read_only.push_back(c.get("readOnly")->as_bool());
  // In order: "KARAOKE_PROVIDER", "encoding application", "Recorded date", "LONG", "LIST" and the
  // Roman numeral. "LIST" is read only because "a,,b" has an empty piece; "LONG" is writable
  // because 2000 characters are below 4096.
  EXPECT_EQ(read_only, (std::vector<bool>{false, true, true, false, true, false}));
}

TEST(CafReport, ListsCoverTheFirst512Entries) {
  std::vector<CafInfoEntry> entries;
  for (int i = 0; i < 600; ++i) entries.push_back({"K" + std::to_string(i), "v"});
  // Lies within the first 512 entries and is a field key, so raw still counts it but custom
  // doesn't: 512 against 511.
  entries[100].key = "title";
  entries.push_back({"artist", "late"});  // beyond the lists, still a field
  JsonValue r = build_caf_report(model_of(entries));
  EXPECT_EQ(r.get("raw")->as_array().size(), 512u);
  EXPECT_EQ(r.get("custom")->as_array().size(), 511u);
  EXPECT_EQ(r.get("fields")->get("artist")->as_string(), "late");
}

TEST(CafCustomNames, Rules) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Reserved names are matched with their exact case: "title" and "ALBUMARTIST" are refused, while
  // "DATE" and "Albumartist" pass. A name also needs an upper-case character, and not just an
  // ASCII one: the circled A and a capital accented E both count. The length limit is tested on
  // both sides, at 128 and 129.
  const std::vector<Case> cases = {
      {"KARAOKE_PROVIDER", true},  {"Mixed case", true},     {"lowercase", false},
      {"123", false},              {".X", false},            {"Release date", false},
      {"Release Date", true},      {"DATE", true},           {"title", false},
      {"ALBUMARTIST", false},      {"Albumartist", true},    {"\xE2\x92\xB6", true},  // circled A
      {"\xC3\xA9t\xC3\xA9", false},  // lower-case accented letters only
      {"\xC3\x89t\xC3\xA9", true},   {" X", false},          {"X\t", false},
      {std::string(128, 'X'), true}, {std::string(129, 'X'), false}, {"", false},
  };
  for (const Case& c : cases) {
    auto r = validate_caf_custom_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    // Empty, too long or badly bordered names fail an earlier check with a different message, so
    // they are left out here. That message is tested after the loop.
    if (!r && c.name.size() <= 128 && !c.name.empty() && c.name[0] != ' ' && c.name.back() != '\t') {
      EXPECT_EQ(r.error(), kCafCustomNameText) << c.name;
    }
  }
  EXPECT_EQ(validate_caf_custom_name(" X").error(),
            "Custom names must contain 1\u2013128 characters without surrounding spaces or "
            "control characters");
}

// The CAF table lists the library's canonical fields in their order, and
// exactly the library's list fields are multi-valued.
TEST(CafFields, TableFollowsTheCanonicalFields) {
  const auto table = caf_field_keys();
  // Has to stop the test on a mismatch, since the loop uses one index for both tables.
  ASSERT_EQ(table.size(), CANONICAL_FIELDS.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].field, CANONICAL_FIELDS[i].name);
    EXPECT_EQ(table[i].multi, std::find(MULTI_VALUE_FIELDS.begin(), MULTI_VALUE_FIELDS.end(),
                                        table[i].field) != MULTI_VALUE_FIELDS.end())
        << table[i].field;
    // Compares addresses: the lookup must return the table's own row, not an equal copy.
    EXPECT_EQ(&caf_keys_for_field(table[i].field), &table[i]);
  }
  // Lookup depends on case and gives null for an unknown name, including "__values", which is a
  // member of the edits document and not a field.
  EXPECT_EQ(find_caf_field("Title"), nullptr);
  EXPECT_EQ(find_caf_field("__values"), nullptr);
}

TEST(CafFields, SplitAndAliases) {
  // Empty text gives no values at all, yet a single comma gives two empty ones. Spaces around a
  // comma stay part of the values.
  EXPECT_EQ(split_caf_value("", true), std::vector<std::string>{});
  EXPECT_EQ(split_caf_value("a,", true), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(split_caf_value(",", true), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(split_caf_value(" a , b", true), (std::vector<std::string>{" a ", " b"}));
  EXPECT_EQ(split_caf_value("a,b", false), std::vector<std::string>{"a,b"});

  struct Case {
    std::vector<CafInfoEntry> entries;
    bool midi;
    const char* field;
    std::string error;  // empty: resolves
  };
  // The third case has both a conflict and a MIDI chunk, and the conflict is the error reported.
  // In the last one, 64 commas make 65 empty pieces, and the limit on the count is reported before
  // the rule against empty values.
  const std::vector<Case> cases = {
      {{{"title", "a"}, {"title", "b"}}, false, "title", "Conflicting CAF aliases are read only"},
      {{{"track", "1"}, {"track number", "2"}}, false, "track", "Conflicting CAF aliases are read only"},
      {{{"key signature", "C"}, {"key signature", "D"}}, true, "key",
       "Conflicting CAF aliases are read only"},
      {{}, true, "bpm", "MIDI overrides CAF key/tempo text"},
      {{}, true, "title", ""},
      {{{"title", "\xFF"}}, false, "title", "Invalid CAF UTF-8 retained read only"},
      {{{"artist", "a,"}}, false, "artist",
       "Each value must contain 1\u20134096 characters and no NUL"},
      {{{"artist", std::string(64, ',')}}, false, "artist", "At most 64 values are supported"},
  };
  for (const Case& c : cases) {
    CafModel m = model_of(c.entries);
    m.has_midi = c.midi;
    auto r = resolve_caf_aliases(m, caf_keys_for_field(c.field));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.field << " " << r.error();
    } else {
      // Stops here on success, because a result that holds a value has no error to read.
      ASSERT_FALSE(r) << c.field;
      EXPECT_EQ(r.error(), c.error) << c.field;
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
