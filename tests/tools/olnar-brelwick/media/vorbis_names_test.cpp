// Vorbis custom names: the name rules, `__custom` edits of a comment list,
// and the custom entries a report lists.
#include "tools/olnar-brelwick/src/media/vorbis_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.h"

namespace olnar::brelwick {
namespace {

using audiometa::VorbisComment;
using audiometa::VorbisComments;

// The tests compare these two texts whole with the returned error, so rewording either message in
// the library fails them. The reserved-name case of the edit test expects this one too, so a name
// refused by the validator is refused with the same text inside `__custom`.
const std::string kVorbisText = "Invalid/reserved Vorbis custom name; use its dedicated field";
const std::string kNameText =
    "Custom names must contain 1\u2013128 characters without surrounding spaces or control "
    "characters";

// Neighbouring cases pin each limit: 128 characters pass and 129 fail, `}` (0x7D, the last
// character Vorbis allows in a field name) passes and `~` (0x7E) fails, "RATINGS" passes although
// "RATING" and "Rating:..." fail. Names are matched without regard to case. A leading space or a
// tab gets the general name text, not the Vorbis one.
TEST(VorbisCustomName, Rules) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  } cases[] = {
      {"Mood2", ""},
      {"KARAOKE_PROVIDER", ""},
      {"with blank", ""},
      {"}", ""},
      {"mood", kVorbisText},
      {"album artist", kVorbisText},
      {"Encoded_By", kVorbisText},
      {"totaltracks", kVorbisText},
      {"metadata_block_picture", kVorbisText},
      {"CoverArtMime", kVorbisText},
      {"Rating:someone@example.org", kVorbisText},
      {"RATING", kVorbisText},
      {"RATINGS", ""},
      {"a~b", kVorbisText},
      {"a=b", kVorbisText},
      {"caf\xc3\xa9", kVorbisText},
      {" lead", kNameText},
      {"", kNameText},
      {std::string(129, 'a'), kNameText},
      {std::string(128, 'a'), ""},
      {"tab\there", kNameText},
  };
  for (const Case& c : cases) {
    auto r = validate_vorbis_custom_name(c.name);
    // An accepted name is turned into an empty string, so one comparison covers both outcomes and
    // `error()` is read only when there is an error.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.name;
  }
}

// The list is written out here rather than taken from the library, so a key dropped there shows up
// as a failure.
TEST(VorbisCustomName, ReservedNamesAreTheLibraryKeysAndTheirSpellings) {
  const char* reserved[] = {
      "ALBUM", "DISCSUBTITLE", "GROUPING", "TITLE", "SUBTITLE", "WORK", "MOVEMENTNAME",
      "MOVEMENT", "MOVEMENTTOTAL", "RELEASECOUNTRY", "ALBUMSORT", "ALBUMARTISTSORT", "TITLESORT",
      "ARTISTSORT", "ALBUMARTIST", "ALBUM ARTIST", "ALBUMARTISTS", "ALBUM ARTISTS", "ARTIST",
      "ARTISTS", "ARRANGER", "AUTHOR", "WRITER", "COMPOSER", "CONDUCTOR", "DIRECTOR", "ENGINEER",
      "LYRICIST", "DJMIXER", "MIXER", "PERFORMER", "PRODUCER", "PUBLISHER", "LABEL",
      "ORGANIZATION", "REMIXER", "MIXARTIST", "DISCNUMBER", "DISCTOTAL", "TOTALDISCS",
      "TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS", "RATING", "DATE", "YEAR", "ORIGINALDATE",
      "ORIGINALYEAR", "RELEASEDATE", "ISRC", "BARCODE", "ACOUSTID_ID", "ACOUSTID_FINGERPRINT",
      "CATALOGNUMBER", "COMPILATION", "MEDIA", "ENCODEDBY", "ENCODED-BY", "ENCODED_BY", "ENCODER",
      "ENCODING", "ENCODERSETTINGS", "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK",
      "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "R128_TRACK_GAIN", "R128_ALBUM_GAIN",
      "GENRE", "COLOR", "MOOD", "BPM", "INITIALKEY", "KEY", "COPYRIGHT", "LICENSE", "COMMENT",
      "DESCRIPTION", "LANGUAGE", "SCRIPT", "LYRICS", "UNSYNCEDLYRICS", "MUSICBRAINZ_TRACKID",
      "MUSICBRAINZ_RELEASETRACKID", "MUSICBRAINZ_ALBUMID", "MUSICBRAINZ_RELEASEGROUPID",
      "MUSICBRAINZ_ARTISTID", "MUSICBRAINZ_ALBUMARTISTID", "MUSICBRAINZ_WORKID", "RELEASETYPE",
  };
  // Guards the table itself: a comma lost between two names would join the literals into one,
  // leaving 89 entries and two names untested.
  ASSERT_EQ(std::size(reserved), 90u);
  for (const char* name : reserved) {
    EXPECT_TRUE(is_reserved_vorbis_name(name)) << name;
    std::string lower(name);
    // The cast to unsigned char comes first because `std::tolower` is undefined for negative
    // values other than EOF.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(is_reserved_vorbis_name(lower)) << lower;
  }
  // Apart from case the match is exact: a trailing blank, a missing S or a blank in place of an
  // underscore is another name. METADATA_BLOCK_PICTURE is not reserved here, yet the validator
  // refuses it in the table above, so that refusal does not come from this lookup.
  for (const char* name : {"KARAOKE_PROVIDER", "ALBUMARTIST ", "TRACK", "ORIGINALARTIST",
                           "COVERART", "METADATA_BLOCK_PICTURE", "ENCODED BY", "TOTALTRACK"})
    EXPECT_FALSE(is_reserved_vorbis_name(name)) << name;
}

VorbisComments block(std::vector<VorbisComment> comments) {
  VorbisComments b;
  b.vendor = "v";
  b.comments = std::move(comments);
  return b;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. Text that does not parse
// is recorded as a failure and gives an empty object, so the test goes on.
json::JsonObject custom_of(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v && v->is_object()) << text;
  return v ? v->as_object() : json::JsonObject();
}

// The edits change the comment list in place, and names are compared without case. With Foo=1,
// TITLE=t, foo=2, the member "Foo":["1","2"] equals the values already there, so even the spelling
// "foo" stays; ["2","1"] differs, so both comments go and Foo=2, Foo=1 are appended after TITLE.
TEST(ParseCustomEdits, AppliesMembersInOrder) {
  struct Case {
    const char* name;
    std::vector<VorbisComment> before;
    const char* custom;
    std::vector<VorbisComment> after;
    std::string error;
  } cases[] = {
      {"unchanged values keep their place",
       {{"Foo", "1"}, {"TITLE", "t"}, {"foo", "2"}},
       R"({"Foo":["1","2"]})",
       {{"Foo", "1"}, {"TITLE", "t"}, {"foo", "2"}},
       ""},
      {"reordered values move to the end",
       {{"Foo", "1"}, {"TITLE", "t"}, {"foo", "2"}},
       R"({"Foo":["2","1"]})",
       {{"TITLE", "t"}, {"Foo", "2"}, {"Foo", "1"}},
       ""},
      {"all spellings replaced by the member's",
       {{"foo", "a"}, {"Foo", "b"}, {"X", "x"}},
       R"({"FOO":["c"]})",
       {{"X", "x"}, {"FOO", "c"}},
       ""},
      {"empty array removes",
       {{"foo", "a"}, {"X", "x"}},
       R"({"Foo":[]})",
       {{"X", "x"}},
       ""},
      {"new name appended", {{"X", "x"}}, R"({"New":["1","2"]})",
       {{"X", "x"}, {"New", "1"}, {"New", "2"}}, ""},
      {"case duplicate refused after the first applied",
       {{"X", "x"}},
       R"({"Foo":["1"],"FOO":["2"]})",
       {{"X", "x"}, {"Foo", "1"}},
       "Duplicate custom names"},
      {"reserved name", {{"X", "x"}}, R"({"mood":["calm"]})", {{"X", "x"}}, kVorbisText},
      {"bad values", {{"X", "x"}}, R"({"Foo":"x"})", {{"X", "x"}}, "Values must be an array"},
      {"empty value", {{"X", "x"}}, R"({"Foo":[""]})", {{"X", "x"}},
       "Each value must contain 1\u20134096 characters and no NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VorbisComments b = block(c.before);
    auto r = parse_custom_edits(b, custom_of(c.custom));
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
    // Checked after an error as well: members before the refused one stay applied. With "Foo" then
    // "FOO", the list keeps Foo=1 although the call fails, so a caller must not take an error to
    // mean an untouched list.
    EXPECT_EQ(b.comments, c.after);
  }
}

TEST(ParseCustomEdits, MoreThan128MembersRefusedBeforeAnyIsApplied) {
  for (std::size_t n : {std::size_t{128}, std::size_t{129}}) {
    json::JsonObject custom;
    for (std::size_t i = 0; i < n; ++i)
      custom.insert("name" + std::to_string(i), json::parse(R"(["v"])").value());
    // Starting from an empty list makes the final size the number of members applied, as each has
    // its own name and a single value.
    VorbisComments b = block({});
    auto r = parse_custom_edits(b, custom);
    if (n == 128) {
      EXPECT_TRUE(r);
      EXPECT_EQ(b.comments.size(), 128u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "At most 128 custom edits are supported");
      // Unlike a duplicate name, which is found on the way, too many members are refused before
      // the first one is applied.
      EXPECT_TRUE(b.comments.empty());
    }
  }
}

std::string entries(const std::vector<VorbisComment>& comments) {
  std::string text;
  {
    // The inner block destroys the writer before `text` is returned.
    json::TextWriter w(text);
    vorbis_custom_entries(w, comments);
  }
  return text;
}
json::JsonValue entries_tree(const std::vector<VorbisComment>& comments) {
  auto parsed = json::parse(entries(comments));
  EXPECT_TRUE(parsed) << entries(comments);
  return parsed ? *parsed : json::JsonValue::array();
}

// The output is compared byte for byte, so member order counts too. X=1, x=2, X=3 become one entry
// under the first spelling, with "value" the first of its values. Entries with an empty value, or
// with a picture or rating name, are still listed but marked read-only.
TEST(VorbisCustomEntries, Table) {
  struct Case {
    const char* name;
    std::vector<VorbisComment> comments;
    std::string want;
  } cases[] = {
      {"one entry per name, values in item order",
       {{"X", "1"}, {"TITLE", "t"}, {"x", "2"}, {"X", "3"}},
       R"([{"key":"X","value":"1","values":["1","2","3"],"readOnly":false}])"},
      {"reserved spellings are not custom",
       {{"ALBUM ARTIST", "a"}, {"encoded_by", "e"}, {"KARAOKE_PROVIDER", "sc"}},
       R"([{"key":"KARAOKE_PROVIDER","value":"sc","values":["sc"],"readOnly":false}])"},
      {"empty value",
       {{"Foo", ""}},
       R"([{"key":"Foo","value":"","values":[""],"readOnly":true}])"},
      {"picture and rating names are listed read-only",
       {{"COVERART", "abc"}, {"RATING:me", "5"}},
       R"([{"key":"COVERART","value":"abc","values":["abc"],"readOnly":true},)"
       R"({"key":"RATING:me","value":"5","values":["5"],"readOnly":true}])"},
      {"bytes that are not UTF-8 are shown decoded and read-only",
       {{"Foo", "a\xff"}},
       "[{\"key\":\"Foo\",\"value\":\"a\xef\xbf\xbd\",\"values\":[\"a\xef\xbf\xbd\"],"
       "\"readOnly\":true}]"},
      {"a name that is not UTF-8",
       {{"F\xc3", "v"}},
       "[{\"key\":\"F\xef\xbf\xbd\",\"value\":\"v\",\"values\":[\"v\"],\"readOnly\":true}]"},
  };
  for (const Case& c : cases) EXPECT_EQ(entries(c.comments), c.want) << c.name;
}

TEST(VorbisCustomEntries, Bounds) {
  // 65 values: 64 shown, read-only; 64 values: all shown, writable.
  for (std::size_t n : {std::size_t{64}, std::size_t{65}}) {
    std::vector<VorbisComment> comments;
    for (std::size_t i = 0; i < n; ++i) comments.push_back({"Many", std::to_string(i)});
    // Copies the entry, since the tree it comes from is a temporary. All comments share one name,
    // so there is just one entry.
    json::JsonValue e = entries_tree(comments).as_array().at(0);
    EXPECT_EQ(e.get("values")->as_array().size(), 64u);
    // An entry that shows fewer values than the file holds is read-only.
    EXPECT_EQ(e.get("readOnly")->as_bool(), n == 65);
  }
  // A value is cut to 4,096 characters in `values`, whole in `value`.
  std::string long_value(4097, 'v');
  // One character over the limit is enough: 4,097 become 4,096 in `values`, and the entry turns
  // read-only.
  json::JsonValue e = entries_tree({{"Long", long_value}}).as_array().at(0);
  EXPECT_EQ(e.get("value")->as_string(), long_value);
  EXPECT_EQ(e.get("values")->as_array()[0].as_string(), long_value.substr(0, 4096));
  EXPECT_TRUE(e.get("readOnly")->as_bool());
  // At most 512 entries.
  for (std::size_t n : {std::size_t{512}, std::size_t{513}}) {
    std::vector<VorbisComment> comments;
    for (std::size_t i = 0; i < n; ++i) comments.push_back({"n" + std::to_string(i), "v"});
    // Each name differs, so every comment would be its own entry; with 513 of them one is left
    // out.
    EXPECT_EQ(entries_tree(comments).as_array().size(), 512u) << n;
  }
}

}  // namespace
}  // namespace olnar::brelwick
