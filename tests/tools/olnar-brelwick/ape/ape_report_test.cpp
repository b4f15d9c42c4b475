/*
 * Checks the JSON report that inspecting a stream for an APE tag produces, along with the key
 * vocabulary behind it. The cases build tag bytes in memory, pass them with a container type to
 * the inspection without edits, and compare the answer with a whole expected document or with
 * single members. The long reserved-name list is taken out before whole-document comparisons and
 * checked by itself. Further cases cover read-only and malformed items, the limits on record count
 * and value length, and failing streams. The last case needs external tools: it tags real audio
 * files and compares the report with what mutagen reads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/tools/olnar-brelwick/ape/ape_support.h"
#include "tools/olnar-brelwick/src/ape/ape_keys.h"
#include "tools/olnar-brelwick/src/ape/ape_report.h"

namespace olnar::brelwick::testing {
namespace {

using ::testing::ElementsAre;

// The report without its constant reservedCustomNames, as compact text.
std::string without_reserved(const json::JsonValue& report) {
  // Works on a copy, because removing the member changes the object and callers still inspect the
  // original report. The order of the remaining members matters, since the results are compared as
  // text.
  json::JsonValue copy = report;
  copy.as_object().shift_remove("reservedCustomNames");
  return json::serialize(copy);
}

// Runs the expected text through the same parser and serializer as the report, so differences in
// spacing or escape style cannot fail a comparison. Invalid JSON records a failure and yields an
// empty string instead of dereferencing a missing value.
std::string canonical(const char* json_text) {
  auto v = json::parse(json_text);
  EXPECT_TRUE(v.has_value()) << json_text;
  return v ? json::serialize(*v) : std::string();
}

TEST(ApeKeys, VocabularyAndReservedNames) {
  const auto& names = ape_reserved_custom_names();
  // Must stop the test on a mismatch: the iterator arithmetic below needs at least five names in
  // the list.
  ASSERT_EQ(names.size(), 115u);
  EXPECT_THAT(std::vector<std::string_view>(names.begin(), names.begin() + 4),
              ElementsAre("Album", "DiscSubtitle", "Grouping", "Title"));
  EXPECT_THAT(std::vector<std::string_view>(names.end() - 5, names.end()),
              ElementsAre("Cover Art (Publisher Logotype)", "ID3", "TAG", "OGGS", "MP+"));
  // The list may hold duplicates, so its size is not the number of distinct names. Code that
  // turned it into a set would change the reported array.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Title"), 2);

  // Maps a report field name to the item key used for writing. The match is case-sensitive, so
  // "title" is a field but "Title" is not and gives an empty key.
  EXPECT_EQ(ape_key_for_field("language"), "language");
  EXPECT_EQ(ape_key_for_field("key"), "INITIALKEY");
  EXPECT_EQ(ape_key_for_field("albumArtist"), "Album Artist");
  EXPECT_EQ(ape_key_for_field("Title"), "");

  // Reserved names match without regard to case, and some spellings are reserved although no field
  // writes them, such as "albumartist" without its space.
  for (const char* reserved : {"albumartist", "Album artist", "album artists", "oggs",
                               "cover art (front)", "Publisher", "initialkey", "bpm", "MP+",
                               "replaygain_track_gain", "LANGUAGE"})
    EXPECT_TRUE(is_reserved_ape_key(reserved)) << reserved;
  // Only a whole name is reserved: "Album Artist " with a trailing space and "Titles" stay free
  // although each begins with a reserved name.
  for (const char* free : {"KARAOKE_PROVIDER", "Cover Art", "Album Artist ", "Titles"})
    EXPECT_FALSE(is_reserved_ape_key(free)) << free;

  // The number comes from the words in parentheses, again ignoring case. "Cover Art" without them
  // has no picture type, which is an empty optional and not type 0, because 0 is itself a valid
  // type.
  EXPECT_EQ(ape_picture_type("COVER ART (BACK)"), 4u);
  EXPECT_EQ(ape_picture_type("Cover Art (Publisher Logotype)"), 20u);
  EXPECT_FALSE(ape_picture_type("Cover Art").has_value());

  // The lambda returns by value, so the object outlives the temporary parse result. It
  // dereferences without a check, so the texts passed to it must be valid JSON objects.
  auto values = [](const char* text) { return json::parse(text)->as_object(); };
  // One unsuitable member is enough for true: "year" is a field but takes no value list, and
  // "Title" is no field name at all. "artist" and "subtitle" both take lists, and an empty object
  // has nothing to object to.
  EXPECT_TRUE(has_non_list_ape_field(values(R"J({"artist":[],"year":[]})J")));
  EXPECT_TRUE(has_non_list_ape_field(values(R"J({"Title":[]})J")));
  EXPECT_FALSE(has_non_list_ape_field(values(R"J({"artist":[],"subtitle":[]})J")));
  EXPECT_FALSE(has_non_list_ape_field(values("{}")));
}

TEST(ApeReport, NoTagReportsEverythingEmptyAndWritable) {
  for (const char* type : {"Ape", "Mpc", "WavPack"}) {
    // The bytes hold no tag and no container signature, so the format in the report can only come
    // from the type passed in.
    ApeRun r = run_ape(std::string(200, 'a'), type);
    ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
    EXPECT_EQ(member(r, "reservedCustomNames").as_array().size(), 115u);
    // Without a tag each of the 22 fields is still present, as "" under fields and [] under
    // multiple. All 22 are writable, but only 12 accept several values; year, track and comment
    // are among those that do not.
    const std::string expected =
        std::string(R"J({"customNameStyle":"ape","custom":[],"customWritable":true,)J"
                    R"J("customMultiple":true,"multiWritableFields":["title","artist","album",)J"
                    R"J("genre","albumArtist","composer","conductor","lyricist","publisher",)J"
                    R"J("language","grouping","subtitle"],"ok":true,"format":")J") +
        type +
        R"J(","tagType":"Ape","fields":{"title":"","artist":"","album":"","year":"",)J"
        R"J("track":"","genre":"","comment":"","albumArtist":"","composer":"",)J"
        R"J("conductor":"","lyricist":"","publisher":"","copyright":"","language":"",)J"
        R"J("disc":"","isrc":"","key":"","bpm":"","grouping":"","subtitle":"","catalog":"",)J"
        R"J("barcode":""},"multiple":{"title":[],"artist":[],"album":[],"year":[],"track":[],)J"
        R"J("genre":[],"comment":[],"albumArtist":[],"composer":[],"conductor":[],)J"
        R"J("lyricist":[],"publisher":[],"copyright":[],"language":[],"disc":[],"isrc":[],)J"
        R"J("key":[],"bpm":[],"grouping":[],"subtitle":[],"catalog":[],"barcode":[]},)J"
        R"J("raw":[],"warnings":[],"artwork":[],"writableFields":["title","artist","album",)J"
        R"J("year","track","genre","comment","albumArtist","composer","conductor","lyricist",)J"
        R"J("publisher","copyright","language","disc","isrc","key","bpm","grouping",)J"
        R"J("subtitle","catalog","barcode"],"artworkWritable":true})J";
    EXPECT_EQ(without_reserved(*r.answer), canonical(expected.c_str())) << type;
    // The report's second member is the reserved list.
    EXPECT_EQ(member_names(*r.answer)[1], "reservedCustomNames");
  }
}

TEST(ApeReport, GoldenReportOfATagWithEveryKindOfItem) {
  // The first argument holds the item flags: bit 0 is read-only and the next two bits are the
  // kind, so 0 is text, 1 read-only text, 2 binary and 4 a locator. Values with a NUL need an
  // explicit length, as a plain literal would end there; the two links take 8 + 1 + 8 = 17 bytes.
  const std::string body =
      ape_item(0, "ARTIST", std::string("A\0B", 3)) + ape_item(0, "Title", std::string("T\0", 2)) +
      ape_item(2, "cover art (front)", std::string("desc\0", 5) + png_bytes()) +
      ape_item(0, "language", "eng") + ape_item(0, "MyTag", std::string("x\0y", 3)) +
      ape_item(2, "Blob", "\x01\x02") + ape_item(4, "Link", std::string("http://a\0http://b", 17)) +
      ape_item(1, "Sealed", "s");
  // The ID3v1 block after the tag means the tag's footer is not at the very end of the stream, and
  // it must be found all the same.
  ApeRun r = run_ape("audio" + ape_tag(body, 8) + id3v1_bytes(), "WavPack");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  // The same item can differ between lists: Blob is read-only under custom, which tells whether it
  // can be edited, but not under raw, which shows the stored flag. Title "T\0" splits into "T" and
  // an empty value, which keeps it out of multiWritableFields while it stays in writableFields.
  // Warnings follow field order, so title precedes artist although ARTIST is stored first. The
  // picture is the third item, yet its sourceIndex is 0, because pictures are counted separately.
  const char* expected =
      R"J({"customNameStyle":"ape","custom":[)J"
      R"J({"key":"MyTag","value":"x\u0000y","values":["x","y"],"readOnly":false},)J"
      R"J({"key":"Blob","value":"[binary/locator]","values":[],"readOnly":true},)J"
      R"J({"key":"Link","value":"[binary/locator]","values":["http://a","http://b"],"readOnly":true},)J"
      R"J({"key":"Sealed","value":"s","values":["s"],"readOnly":true}],)J"
      R"J("customWritable":true,"customMultiple":true,"multiWritableFields":["artist","album",)J"
      R"J("genre","albumArtist","composer","conductor","lyricist","publisher","language",)J"
      R"J("grouping","subtitle"],"ok":true,"format":"WavPack","tagType":"Ape",)J"
      R"J("fields":{"title":"T","artist":"A","album":"","year":"","track":"","genre":"",)J"
      R"J("comment":"","albumArtist":"","composer":"","conductor":"","lyricist":"",)J"
      R"J("publisher":"","copyright":"","language":"eng","disc":"","isrc":"","key":"",)J"
      R"J("bpm":"","grouping":"","subtitle":"","catalog":"","barcode":""},)J"
      R"J("multiple":{"title":["T",""],"artist":["A","B"],"album":[],"year":[],"track":[],)J"
      R"J("genre":[],"comment":[],"albumArtist":[],"composer":[],"conductor":[],)J"
      R"J("lyricist":[],"publisher":[],"copyright":[],"language":["eng"],"disc":[],"isrc":[],)J"
      R"J("key":[],"bpm":[],"grouping":[],"subtitle":[],"catalog":[],"barcode":[]},)J"
      R"J("raw":[{"key":"ARTIST","value":"A\u0000B","readOnly":false},)J"
      R"J({"key":"Title","value":"T\u0000","readOnly":false},)J"
      R"J({"key":"cover art (front)","value":"[binary/locator]","readOnly":false},)J"
      R"J({"key":"language","value":"eng","readOnly":false},)J"
      R"J({"key":"MyTag","value":"x\u0000y","readOnly":false},)J"
      R"J({"key":"Blob","value":"[binary/locator]","readOnly":false},)J"
      R"J({"key":"Link","value":"[binary/locator]","readOnly":false},)J"
      R"J({"key":"Sealed","value":"s","readOnly":true}],)J"
      R"J("warnings":["title: multiple values; changing this field replaces them",)J"
      R"J("artist: multiple values; changing this field replaces them"],)J"
      R"J("artwork":[{"mime":"image/png","type":3,"description":"desc",)J"
      R"J("data":"iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA=","sourceIndex":0,"readOnly":false}],)J"
      R"J("writableFields":["title","artist","album","year","track","genre","comment",)J"
      R"J("albumArtist","composer","conductor","lyricist","publisher","copyright","language",)J"
      R"J("disc","isrc","key","bpm","grouping","subtitle","catalog","barcode"],)J"
      R"J("artworkWritable":true})J";
  EXPECT_EQ(without_reserved(*r.answer), canonical(expected));
}

TEST(ApeReport, ReadOnlyFlagsAndOddItems) {
  // The tag-wide flag: nothing writable, every custom record read-only;
  // artwork entries keep their own readOnly.
  const std::string body = ape_item(0, "Title", "T") + ape_item(0, "Mine", "m") +
                           ape_item(2, "Cover Art (Back)", std::string("\0", 1) + png_bytes());
  // The picture value starts with a NUL, which is an empty description. That makes it a
  // well-formed picture item, so its own readOnly stays false even under the tag-wide flag.
  ApeRun ro = run_ape("abcd" + ape_tag(body, 3, /*read_only=*/true), "Mpc");
  ASSERT_TRUE(ro.answer.has_value()) << ro.answer.error();
  EXPECT_FALSE(member(ro, "customWritable").as_bool());
  EXPECT_FALSE(member(ro, "artworkWritable").as_bool());
  EXPECT_TRUE(member(ro, "writableFields").as_array().empty());
  EXPECT_TRUE(member(ro, "multiWritableFields").as_array().empty());
  EXPECT_TRUE(member(ro, "custom").as_array()[0].get("readOnly")->as_bool());
  EXPECT_FALSE(member(ro, "artwork").as_array()[0].get("readOnly")->as_bool());

  // Items the library would not write itself: shown lossily, read-only.
  const std::string odd = ape_item(0, "Comment", "caf\xE9") + ape_item(0, "B\xE4r", "x") +
                          ape_item(0, "Text", "ok") + ape_item(6, "Kind3", "y") +
                          ape_item(2, "Cover Art (Icon)", "no picture here") +
                          ape_item(0, "Cover Art (Other)", "text under a picture name");
  // Flags of 6 give kind 3, which is neither text, binary nor locator. "Text" is the one ordinary
  // item here, a control showing that its neighbours do not make it read-only.
  ApeRun r = run_ape("abcd" + ape_tag(odd, 6), "Ape");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  // A lone 0xE9 is not valid UTF-8, so it appears as U+FFFD, the bytes EF BF BD. Writing the shown
  // text back would lose the stored byte, which is why the field is missing from writableFields.
  EXPECT_EQ(member(r, "fields").get("comment")->as_string(), "caf\xEF\xBF\xBD");
  EXPECT_THAT(member_names(member(r, "fields")), ::testing::Contains("comment"));
  const auto& writable = member(r, "writableFields").as_array();
  EXPECT_EQ(std::count(writable.begin(), writable.end(), json::JsonValue("comment")), 0);
  const auto& custom = member(r, "custom").as_array();
  // Of six items three remain: Comment belongs to a field, and both cover art names are left out
  // of custom, even the one that holds text.
  ASSERT_EQ(custom.size(), 3u);
  EXPECT_EQ(custom[0].get("key")->as_string(), "B\xEF\xBF\xBDr");
  EXPECT_TRUE(custom[0].get("readOnly")->as_bool());
  EXPECT_FALSE(custom[1].get("readOnly")->as_bool());
  EXPECT_EQ(custom[2].get("value")->as_string(), "[binary/locator]");
  EXPECT_TRUE(custom[2].get("readOnly")->as_bool());
  // A Binary picture item without a NUL: an entry of all its bytes, read-only;
  // a Text item under a picture name gives none.
  const auto& artwork = member(r, "artwork").as_array();
  ASSERT_EQ(artwork.size(), 1u);
  EXPECT_EQ(json::serialize(artwork[0]),
            R"J({"mime":"","type":2,"description":"","data":"bm8gcGljdHVyZSBoZXJl",)J"
            R"J("sourceIndex":0,"readOnly":true})J");
}

TEST(ApeReport, AtMost512CustomAndRawRecords) {
  std::string body;
  for (int i = 0; i < 600; ++i) body += ape_item(0, "Key" + std::to_string(i), "v");
  // Title goes first so that the two lists end at different keys. It takes a place in raw, leaving
  // 511 for Key0 to Key510, but none in custom, which runs from Key0 to Key511.
  body = ape_item(0, "Title", "t") + body;
  ApeRun r = run_ape("abcd" + ape_tag(body, 601), "WavPack");
  ASSERT_TRUE(r.answer.has_value());
  const auto& custom = member(r, "custom").as_array();
  const auto& raw = member(r, "raw").as_array();
  ASSERT_EQ(custom.size(), 512u);
  ASSERT_EQ(raw.size(), 512u);
  EXPECT_EQ(custom.front().get("key")->as_string(), "Key0");
  EXPECT_EQ(custom.back().get("key")->as_string(), "Key511");
  EXPECT_EQ(raw.front().get("key")->as_string(), "Title");
  EXPECT_EQ(raw.back().get("key")->as_string(), "Key510");
}

TEST(ApeReport, ValueCutsCountCharacters) {
  // 1,100 three-byte characters: the custom value shows 1,024, each part
  // 4,096 of a longer part.
  std::string long_text;
  for (int i = 0; i < 1100; ++i) long_text += "\xE2\x82\xAC";
  std::string long_part(5000, 'p');
  ApeRun r = run_ape("abcd" + ape_tag(ape_item(0, "Euro", long_text) + ape_item(0, "Long", long_part), 2),
                     "WavPack");
  ASSERT_TRUE(r.answer.has_value());
  const auto& custom = member(r, "custom").as_array();
  // The cut falls after 1,024 characters, which is 3,072 bytes. Cutting at 1,024 bytes would split
  // a character, since 1,024 = 341 * 3 + 1. The parts have the higher limit of 4,096 characters,
  // so all 1,100 appear there.
  EXPECT_EQ(custom[0].get("value")->as_string(), long_text.substr(0, 1024 * 3));
  EXPECT_EQ(custom[0].get("values")->as_array()[0].as_string(), long_text);
  EXPECT_EQ(custom[1].get("values")->as_array()[0].as_string().size(), 4096u);
  EXPECT_TRUE(custom[1].get("readOnly")->as_bool());  // a part above 4,096 characters
}

TEST(ApeReport, ReadFailures) {
  // The footer claims a tag of 9,999 bytes, far more than the stream holds before it, so reading
  // fails instead of reporting that there is no tag.
  const std::string damaged = "audio" + ape_item(0, "Title", "T") + "APETAGEX" + le32(2000) +
                              le32(9999) + le32(1) + le32(0) + std::string(8, '\0');
  EXPECT_EQ(error_of(run_ape(damaged, "WavPack")), "failed to parse WavPack file");
  EXPECT_EQ(error_of(run_ape(damaged, "Mpc")), "failed to parse Mpc file");
  // The type alone causes this refusal: the same kind of untagged bytes is accepted for the three
  // supported types.
  EXPECT_EQ(error_of(run_ape("audio", "Flac")), "Not an APE-tagged container");
  EXPECT_EQ(error_of(run_ape("audio", "Custom(\"Other\")")), "Not an APE-tagged container");

  // A failing stream must give its own message, distinct from the parse failure above, so that
  // callers can tell an I/O error from a damaged tag.
  ScriptedStream failing("audio" + ape_tag(ape_item(0, "Title", "T"), 1), false);
  failing.inject(STREAM_OP_READ, 1, Fault::Negative);
  auto answer = inspect_or_edit_ape(failing.stream(), "Ape", nullptr);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Caller stream operation failed or was cancelled");
  // The stream holds no tag, but without seeking that cannot be established, so the answer must be
  // an error and not an empty report.
  ScriptedStream no_seek("audio", false);
  no_seek.refuse(STREAM_OP_SEEK);
  answer = inspect_or_edit_ape(no_seek.stream(), "Ape", nullptr);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Caller stream operation failed or was cancelled");
}

// Real files: WavPack with wavpack's own -w tags, Musepack from mpcenc, both
// with more items added by mutagen; the report shows what mutagen reads.
class ApeRealFiles : public ApeToolFixture {
 protected:
  // Inspects a copy of the file in memory, so the file on disk stays as the tools left it. On
  // failure it returns a default value, which the caller must check before looking up members.
  static json::JsonValue inspect(const std::string& path, const std::string& type) {
    ScriptedStream s(read_bytes(path), false);
    auto answer = inspect_or_edit_ape(s.stream(), type, nullptr);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? *answer : json::JsonValue();
  }
};

TEST_F(ApeRealFiles, WavPackAndMusepackShowWhatMutagenReads) {
  const std::string wv = dir_ / "s.wv", mpc = dir_ / "s.mpc";
  ASSERT_EQ(run_program({"wavpack", "-q", "-y", "-w", "Artist=Wv Artist", "-w", "Title=Wv Title",
                         "-w", "Year=2001", wav_, "-o", wv})
                .exit_code,
            0);
  ASSERT_EQ(run_program({"mpcenc", "--silent", "--overwrite", "--artist", "Mpc Artist",
                         "--title", "Mpc Title", wav_, mpc})
                .exit_code,
            0);
  // Opens the existing tag, so the items written by the encoder are kept. A list is stored as one
  // item with NUL between its values, and the picture is a description, a NUL and the image. The
  // image arrives as hex because a program argument cannot carry NUL bytes.
  const std::string add =
      "import sys, mutagen.apev2 as a\n"
      "t = a.APEv2(sys.argv[1])\n"
      "t['language'] = 'eng'\n"
      "t['Album'] = ['One', 'Two']\n"
      "t['KARAOKE_PROVIDER'] = 'SF'\n"
      "t['cover art (front)'] = a.APEValue(b'front\\x00' + bytes.fromhex(sys.argv[2]), a.BINARY)\n"
      "t.save()\n";
  std::string png_hex;
  // The bytes must be unsigned: a signed 0x89 would be negative, and so would the table index made
  // from its upper half.
  for (unsigned char c : png_bytes()) {
    static const char* d = "0123456789abcdef";
    png_hex += d[c >> 4];
    png_hex += d[c & 15];
  }
  for (const auto& [path, type] : {std::pair{wv, "WavPack"}, std::pair{mpc, "Mpc"}}) {
    ASSERT_EQ(run_program({"/usr/bin/python3", "-c", add, path, png_hex}).exit_code, 0);
    const json::JsonValue report = inspect(path, type);
    // Stops here if the inspection failed, because the lookups below dereference their results
    // unchecked.
    ASSERT_TRUE(report.is_object());
    const json::JsonValue& fields = *report.get("fields");
    const bool is_wv = std::string(type) == "WavPack";
    EXPECT_EQ(fields.get("artist")->as_string(), is_wv ? "Wv Artist" : "Mpc Artist");
    EXPECT_EQ(fields.get("title")->as_string(), is_wv ? "Wv Title" : "Mpc Title");
    EXPECT_EQ(fields.get("language")->as_string(), "eng");
    EXPECT_EQ(json::serialize(*report.get("multiple")->get("album")), R"J(["One","Two"])J");
    const auto& custom = report.get("custom")->as_array();
    auto provider = std::find_if(custom.begin(), custom.end(), [](const json::JsonValue& c) {
      return c.get("key")->as_string() == "KARAOKE_PROVIDER";
    });
    ASSERT_NE(provider, custom.end());
    EXPECT_EQ(provider->get("value")->as_string(), "SF");
    const auto& artwork = report.get("artwork")->as_array();
    ASSERT_EQ(artwork.size(), 1u);
    // Type 3 is derived from the item name, which was stored in lower case.
    EXPECT_EQ(artwork[0].get("type")->as_unsigned(), 3u);
    EXPECT_EQ(artwork[0].get("description")->as_string(), "front");
    // Every raw record names an item mutagen reads, in the file's order.
    const std::string seen = mutagen_items(path);
    // The space after the key keeps it from matching just the beginning of a longer key.
    for (const auto& item : report.get("raw")->as_array())
      EXPECT_NE(seen.find(item.get("key")->as_string() + " "), std::string::npos)
          << item.get("key")->as_string();
    // mutagen's listing has one line per item, so equal counts also catch an item that raw leaves
    // out, which the loop above cannot notice.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'),
              static_cast<long>(report.get("raw")->as_array().size()));
  }
}

}  // namespace
}  // namespace olnar::brelwick::testing
