/*
 * Builds small ASF files in memory and checks the JSON report that inspect_bytes makes of them, so
 * no external tool is needed. Records are packed into attribute lists, lists for the Metadata
 * Library are wrapped in a header extension, and the resulting objects become the children of a
 * FileSpec, which report_of turns into bytes and inspects. Several checks compare serialized JSON,
 * so key order and entry order are part of what they fix. The tests share no mutable state and can
 * run in any order.
 */
#include "tools/olnar-brelwick/src/asf/asf_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "tests/tools/olnar-brelwick/asf/asf_fixtures.h"

namespace olnar::brelwick::asf {
namespace {

using namespace testing;

// For files that must be accepted: a rejected one is recorded with its error and gives a default
// JsonValue. The test for too many pictures calls inspect_bytes itself because it expects a
// failure.
json::JsonValue report_of(const FileSpec& spec) {
  auto r = inspect_bytes(asf_file(spec));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : json::JsonValue();
}

// Null and non-arrays give an empty list, the same as an empty array. An item that is not a string
// becomes "?", so it keeps its place and shows up as a mismatch.
std::vector<std::string> strings(const json::JsonValue* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& e : v->as_array()) out.push_back(e.is_string() ? e.as_string() : "?");
  return out;
}

// The order matters: it is the order of the keys in `fields` and `multiple`, of the names in
// `writableFields` and of the per-field warnings, all of which are compared exactly.
const char* const kFieldNames[] = {"title", "artist", "album", "year", "track", "genre",
                                   "comment", "albumArtist", "composer", "conductor", "lyricist",
                                   "publisher", "copyright", "language", "disc", "isrc", "key",
                                   "bpm", "grouping", "subtitle", "catalog", "barcode"};

// A PNG header of w x h pixels: enough for the picture check.
std::string png(std::uint32_t w, std::uint32_t h) {
  // PNG stores integers with the high byte first, so 13 becomes 00 00 00 0D, unlike the
  // little-endian le32 used for ASF values.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // Signature, then an IHDR chunk of 13 data bytes: width, height, bit depth 8, colour type 2 and
  // three zero bytes, 33 bytes in all. The checksum is written as zero, so these tests count on
  // the picture check not verifying it. Explicit lengths are given because a literal with zero
  // bytes would otherwise be cut at the first one.
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         std::string("\x08\x02\x00\x00\x00", 5) + be32(0);
}

// Lays out a WM/Picture value whose length field matches its data. For "image/png", "front" and a
// 33-byte image that is 1 + 4 + 20 + 12 + 33 = 70 bytes; the tests damage a value by building it
// differently or appending to it.
std::string picture_value(std::uint8_t type, std::string_view mime, std::string_view description,
                          std::string_view data) {
  return std::string(1, static_cast<char>(type)) + le32(data.size()) + u16z(mime) +
         u16z(description) + std::string(data);
}

TEST(AsfReport, FileWithoutMetadataGivesTheWholeEmptyReport) {
  // Three JSON fragments grow in step from the same names. The comma goes in front of every entry
  // but the first, which is recognised by the string still being empty.
  std::string fields, multiple, names;
  for (const char* f : kFieldNames) {
    fields += std::string(fields.empty() ? "" : ",") + "\"" + f + "\":\"\"";
    multiple += std::string(multiple.empty() ? "" : ",") + "\"" + f + "\":[]";
    names += std::string(names.empty() ? "" : ",") + "\"" + f + "\"";
  }
  // The complete report for a file without metadata, so a key that is added, renamed or moved
  // fails here first. The reserved names are the ASF names of the 22 fields in field order,
  // followed by WM/Picture and WM/Track.
  const std::string expected =
      "{\"ok\":true,\"format\":\"Asf\",\"tagType\":\"Asf\",\"fields\":{" + fields +
      "},\"multiple\":{" + multiple + "},\"writableFields\":[" + names +
      "],\"multiWritableFields\":[\"title\",\"artist\",\"album\",\"genre\",\"albumArtist\","
      "\"composer\",\"conductor\",\"lyricist\",\"publisher\",\"language\",\"grouping\","
      "\"subtitle\"],\"customNameStyle\":\"asf\",\"reservedCustomNames\":[\"Title\",\"Author\","
      "\"WM/AlbumTitle\",\"WM/Year\",\"WM/TrackNumber\",\"WM/Genre\",\"Description\","
      "\"WM/AlbumArtist\",\"WM/Composer\",\"WM/Conductor\",\"WM/Writer\",\"WM/Publisher\","
      "\"Copyright\",\"WM/Language\",\"WM/PartOfSet\",\"WM/ISRC\",\"WM/InitialKey\","
      "\"WM/BeatsPerMinute\",\"WM/ContentGroupDescription\",\"WM/SubTitle\",\"WM/CatalogNo\","
      "\"WM/Barcode\",\"WM/Picture\",\"WM/Track\"],\"custom\":[],\"customWritable\":true,"
      "\"customMultiple\":true,\"artwork\":[],\"artworkWritable\":true,\"raw\":[],"
      "\"warnings\":[],\"sourceReadOnly\":false}";
  EXPECT_EQ(json::serialize(report_of({})), expected);
}

TEST(AsfReport, ReadOnlyFileWarnsForEveryFieldAndLocksEverything) {
  FileSpec spec;
  // An unscoped text record, which would be editable in a writable file; its readOnly flag below
  // can therefore come only from the lock on the whole file.
  spec.children = {attribute_list(kAsfExtendedContentGuid, {ext_record(u16z("Mood"), 0, u16z("calm"))})};
  // A marker object in the header is enough to make the file read-only, and its text becomes the
  // first warning.
  spec.trailing = object(kAsfMarkerGuid, "");
  json::JsonValue r = report_of(spec);
  EXPECT_TRUE(strings(r.get("writableFields")).empty());
  EXPECT_TRUE(strings(r.get("multiWritableFields")).empty());
  EXPECT_FALSE(r.get("customWritable")->as_bool());
  EXPECT_FALSE(r.get("artworkWritable")->as_bool());
  EXPECT_TRUE(r.get("sourceReadOnly")->as_bool());
  EXPECT_EQ(json::serialize(*r.get("custom")),
            R"([{"key":"Mood","values":["calm"],"value":"calm","readOnly":true}])");
  // One warning for the cause, then one for each of the 22 fields, even though the file holds no
  // value for them: 23 in all.
  std::vector<std::string> expected = {std::string(kAsfMarkerText)};
  for (const char* f : kFieldNames)
    expected.push_back(std::string(f) + ": scoped/typed or over-limit ASF values; read only");
  EXPECT_EQ(strings(r.get("warnings")), expected);
}

TEST(AsfReport, ShowsTypedScopedAndSpreadValuesAsTheRulesSay) {
  FileSpec spec;
  // The children are placed in the reverse of the order the report uses, so a report that merely
  // followed the file would put the library's records first.
  spec.children = {
      // The library first: the slot still leads the title's values.
      header_extension(attribute_list(
          kAsfMetadataLibraryGuid,
          {lib_record(u16z("Title"), 0, u16z("Second")), lib_record(u16z("Lang"), 0, u16z("de"), 1, 0),
           lib_record(u16z("mood"), 0, u16z("later")), lib_record(u16z("Flag"), 2, le16(1))})),
      attribute_list(kAsfExtendedContentGuid,
                     {ext_record(u16z("WM/Year"), 4, le64(1999)), ext_record(u16z("WM/Genre"), 3, le32(7)),
                      ext_record(u16z("Blob"), 1, "\x01\x02\x03"), ext_record(u16z("Mood"), 0, u16z("calm")),
                      ext_record(u16z("Empty"), 0, u16z(""))}),
      content_description(u16z("First"), "", "", "", u16z("5 stars")),
  };
  // In the raw entries below, `size` counts stored bytes including the terminator: "First" takes
  // (5 + 1) * 2 = 12, while the QWORD year takes 8 and the DWORD genre 4.
  json::JsonValue r = report_of(spec);
  // The content description comes last in the file, yet its title is the one `fields` shows.
  EXPECT_EQ(r.get("fields")->get("title")->as_string(), "First");
  EXPECT_EQ(strings(r.get("multiple")->get("title")), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(r.get("fields")->get("year")->as_string(), "1999");
  EXPECT_EQ(r.get("fields")->get("genre")->as_string(), "7");
  std::vector<std::string> writable = strings(r.get("writableFields"));
  // The year stays writable as a field although its raw entry is marked read-only for being a
  // QWORD. The genre is an integer too, but is refused.
  EXPECT_NE(std::find(writable.begin(), writable.end(), "year"), writable.end());
  EXPECT_EQ(std::find(writable.begin(), writable.end(), "genre"), writable.end());
  // Having two values only draws advice for the title, which remains editable; the genre's warning
  // means it is locked. The integer year causes no warning.
  EXPECT_EQ(strings(r.get("warnings")),
            (std::vector<std::string>{"title: multiple values; use Values to retain every entry",
                                      "genre: scoped/typed or over-limit ASF values; read only"}));

  // Raw entries in storage-rank order: slots, Extended Content, library.
  EXPECT_EQ(json::serialize(*r.get("raw")),
            R"([{"key":"Title","value":"First","size":12,"dataType":0,"stream":0,"language":0,"readOnly":false},)"
            R"({"key":"Rating","value":"5 stars","size":16,"dataType":0,"stream":0,"language":0,"readOnly":false},)"
            R"({"key":"WM/Year","value":"1999","size":8,"dataType":4,"stream":0,"language":0,"readOnly":true},)"
            R"({"key":"WM/Genre","value":"7","size":4,"dataType":3,"stream":0,"language":0,"readOnly":true},)"
            R"({"key":"Blob","value":"[non-text]","size":3,"dataType":1,"stream":0,"language":0,"readOnly":true},)"
            R"({"key":"Mood","value":"calm","size":10,"dataType":0,"stream":0,"language":0,"readOnly":false},)"
            R"({"key":"Empty","value":"","size":2,"dataType":0,"stream":0,"language":0,"readOnly":false},)"
            R"({"key":"Title","value":"Second","size":14,"dataType":0,"stream":0,"language":0,"readOnly":false},)"
            R"({"key":"Lang","value":"de","size":6,"dataType":0,"stream":0,"language":1,"readOnly":true},)"
            R"({"key":"mood","value":"later","size":12,"dataType":0,"stream":0,"language":0,"readOnly":false},)"
            R"({"key":"Flag","value":"1","size":2,"dataType":2,"stream":0,"language":0,"readOnly":true}])");
  // Mood and mood are one custom entry, keyed by the first; scoped and
  // typed values are listed but make the entry read-only.
  EXPECT_EQ(json::serialize(*r.get("custom")),
            R"([{"key":"Rating","values":["5 stars"],"value":"5 stars","readOnly":false},)"
            R"({"key":"Blob","values":[],"value":"[non-text]","readOnly":true},)"
            R"({"key":"Mood","values":["calm","later"],"value":"calm","readOnly":false},)"
            R"({"key":"Empty","values":[],"value":"","readOnly":false},)"
            R"({"key":"Lang","values":["de"],"value":"de","readOnly":true},)"
            R"({"key":"Flag","values":["1"],"value":"1","readOnly":true}])");
}

TEST(AsfReport, ListsPicturesAndExplainsTheOnesItCannotRead) {
  const std::string image = png(2, 3);
  FileSpec spec;
  // One readable picture, then four broken records: a MIME string without terminator, type 21
  // where the known types end at 20, one byte more than the declared length, and a text record in
  // place of bytes. The last is readable but bound to stream 2, under a lower-case name that must
  // still count as a picture.
  spec.children = {header_extension(attribute_list(
      kAsfMetadataLibraryGuid,
      {lib_record(u16z("WM/Picture"), 1, picture_value(3, "image/png", "front", image)),
       lib_record(u16z("WM/Picture"), 1, std::string(1, '\x04') + le32(4) + u16("image/png")),
       lib_record(u16z("WM/Picture"), 1, picture_value(21, "image/png", "", image)),
       lib_record(u16z("WM/Picture"), 1, picture_value(4, "image/png", "", image) + "x"),
       lib_record(u16z("WM/Picture"), 0, "text"),
       lib_record(u16z("wm/picture"), 1, picture_value(5, "image/png", "back", image), 0, 2)}))};
  json::JsonValue r = report_of(spec);
  // `sourceIndex` below counts every picture record, readable or not. The four unreadable ones
  // take 1 to 4, so the second listed picture has index 5, not 1.
  const std::string data = base64::encode(image);
  EXPECT_EQ(json::serialize(*r.get("artwork")),
            R"([{"mime":"image/png","type":3,"description":"front","data":")" + data +
                R"(","sourceIndex":0,"readOnly":false},)"
                R"({"mime":"image/png","type":5,"description":"back","data":")" +
                data + R"(","sourceIndex":5,"readOnly":true}])");
  EXPECT_FALSE(r.get("artworkWritable")->as_bool());
  // Each unreadable record gives one warning, in record order. The stream-bound picture gives
  // none, since it can be shown.
  EXPECT_EQ(strings(r.get("warnings")),
            (std::vector<std::string>{
                "WM/Picture: Truncated ASF picture string; retained without editing",
                "WM/Picture: Unknown ASF picture type; retained without editing",
                "WM/Picture: ASF picture data-length mismatch; retained without editing",
                "WM/Picture: Invalid ASF picture record; retained without editing"}));

  // Scoped alone also locks the artwork.
  FileSpec scoped;
  // A single well-formed picture whose only peculiarity is stream 2, which separates the lock for
  // scope from the lock for unreadable records tested above.
  scoped.children = {header_extension(attribute_list(
      kAsfMetadataLibraryGuid,
      {lib_record(u16z("WM/Picture"), 1, picture_value(3, "image/png", "", image), 0, 2)}))};
  json::JsonValue s = report_of(scoped);
  EXPECT_FALSE(s.get("artworkWritable")->as_bool());
  // The lock comes without a warning, so `artworkWritable` is the only file-level sign of it.
  EXPECT_TRUE(strings(s.get("warnings")).empty());
}

TEST(AsfReport, BoundsPicturesAndRawEntries) {
  // One picture more than the limit of 64. Going over rejects the whole file with an error; the
  // list is not shortened.
  std::vector<std::string> pictures(65, lib_record(u16z("WM/Picture"), 1, picture_value(3, "image/png", "", png(1, 1))));
  FileSpec too_many;
  too_many.children = {header_extension(attribute_list(kAsfMetadataLibraryGuid, pictures))};
  // Calls inspect_bytes directly because report_of would record the expected failure as a test
  // failure.
  auto r = inspect_bytes(asf_file(too_many));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ASF exceeds 64 pictures");

  // Dropping one record leaves exactly 64, which must still be accepted: the limit is inclusive.
  pictures.pop_back();
  FileSpec sixty_four;
  sixty_four.children = too_many.children;
  sixty_four.children = {header_extension(attribute_list(kAsfMetadataLibraryGuid, pictures))};
  EXPECT_EQ(report_of(sixty_four).get("artwork")->as_array().size(), 64u);

  std::vector<std::string> records;
  // The names N0 to N599 are all distinct, so no entries merge and the custom list can be counted
  // as exactly as the raw one.
  for (int i = 0; i < 600; ++i) records.push_back(ext_record(u16z("N" + std::to_string(i)), 0, u16z("v")));
  FileSpec crowded;
  crowded.children = {attribute_list(kAsfExtendedContentGuid, records)};
  json::JsonValue c = report_of(crowded);
  // Unlike pictures, surplus attributes are cut without an error. The first 512 in order are kept,
  // so the last name is N511, and the size must hold before back() is read.
  ASSERT_EQ(c.get("raw")->as_array().size(), 512u);
  EXPECT_EQ(c.get("raw")->as_array().back().get("key")->as_string(), "N511");
  // The custom list stops at the same bound: the 88 records past it do not appear there either.
  EXPECT_EQ(c.get("custom")->as_array().size(), 512u);
}

TEST(AsfReport, CutsLongFieldTextsButNotTheirLists) {
  // Longer than the 65,536 characters kept in `fields`, so the cut is visible in the numbers
  // below.
  const std::string long_text(70000, 'a');
  FileSpec spec;
  // With its terminator the text takes 140,002 bytes, too many for the 16-bit value length of an
  // Extended Content record, so it is stored in the library, whose records have a 32-bit length.
  spec.children = {header_extension(
      attribute_list(kAsfMetadataLibraryGuid, {lib_record(u16z("WM/Composer"), 0, u16z(long_text))}))};
  json::JsonValue r = report_of(spec);
  // `fields` shows only the first 65,536 characters, while the list in `multiple` keeps all
  // 70,000.
  EXPECT_EQ(r.get("fields")->get("composer")->as_string().size(), 65536u);
  EXPECT_EQ(r.get("multiple")->get("composer")->as_array()[0].as_string().size(), 70000u);
  // The field is also locked, so the shortened text cannot be written back over the full one.
  EXPECT_EQ(strings(r.get("warnings")),
            std::vector<std::string>{"composer: scoped/typed or over-limit ASF values; read only"});
}

}  // namespace
}  // namespace olnar::brelwick::asf
