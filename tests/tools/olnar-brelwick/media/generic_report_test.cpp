// The generic inspection report built from tags in memory: member order and
// values, the field rules, and every bound at and one past its limit.
#include "tests/tools/olnar-brelwick/media/reserved_names.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/json.h"

namespace olnar::brelwick {
namespace {

using audiometa::FileKind;
using audiometa::GenericTag;
using audiometa::Picture;
using audiometa::TaggedMedia;
using audiometa::TagItem;
using audiometa::ValueKind;
using audiometa::VorbisComments;
using testing::kReservedJson;

// These are the 22 field names in the order the report lists them. Tests compare this as
// serialized text, so the order, the quoting and the lack of spaces all have to match.
const char* const kAllFields =
    R"(["title","artist","album","year","track","genre","comment","albumArtist","composer",)"
    R"("conductor","lyricist","publisher","copyright","language","disc","isrc","key","bpm",)"
    R"("grouping","subtitle","catalog","barcode"])";
// The twelve fields that accept several values in a file without tags, in the same relative order
// as in kAllFields. The list a report gives can be shorter, because a field whose stored values
// break a rule drops out of it.
const char* const kMultiFields =
    R"(["title","artist","album","genre","albumArtist","composer","conductor","lyricist",)"
    R"("publisher","language","grouping","subtitle"])";
// The `multiple` member when nothing is stored: each of the 22 fields is still present with an
// empty list, so a reader never has to tell a missing field from an empty one.
const char* const kEmptyMultiple =
    R"({"title":[],"artist":[],"album":[],"year":[],"track":[],"genre":[],"comment":[],)"
    R"("albumArtist":[],"composer":[],"conductor":[],"lyricist":[],"publisher":[],)"
    R"("copyright":[],"language":[],"disc":[],"isrc":[],"key":[],"bpm":[],"grouping":[],)"
    R"("subtitle":[],"catalog":[],"barcode":[]})";

// Builds an item with a known generic key. The native key defaults to "N" because most tests do
// not depend on it.
TagItem text(GenericKey key, std::string value, std::string native = "N") {
  return TagItem::text_item(key, native, std::move(value));
}
// Builds an item whose generic key is left at its default, so that the raw listing has to show the
// native key instead. The text is copied from `value` before `value` is moved into `raw`; in the
// other order the text would be taken from a moved-from string.
TagItem unknown(std::string native, std::string value) {
  TagItem item;
  item.native_key = std::move(native);
  item.text = value;
  item.raw = std::move(value);
  return item;
}

// Returns the report exactly as written. A failed build is recorded as a test failure with its
// error text and gives an empty string, so a test that expects an error has to call
// build_generic_report itself.
std::string report_text(const TaggedMedia& media, TagKind primary,
                        const VorbisComments* comments = nullptr) {
  auto r = build_generic_report(media, primary, comments);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : "";
}
// Parses the written text rather than reading some inner form, so the tests that use it also check
// that the report is valid JSON.
json::JsonValue report(const TaggedMedia& media, TagKind primary,
                       const VorbisComments* comments = nullptr) {
  auto parsed = json::parse(report_text(media, primary, comments));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : json::JsonValue();
}
// Gives a member in serialized form, so string values come back with their quotes, as in
// "\"Mpeg\"". The text for a missing member is not valid JSON and so cannot be mistaken for a
// stored value.
std::string member(const json::JsonValue& v, std::string_view name) {
  const json::JsonValue* m = v.get(name);
  return m ? json::serialize(*m) : "<absent>";
}

// Compares the complete text, which pins the member order, the spacing and the empty forms
// together. Adding, renaming or moving any report member has to be matched here.
TEST(GenericReport, UntaggedFlacGolden) {
  TaggedMedia media;
  media.file_type = FileKind::Flac;
  // An empty comment list is passed by pointer, which is different from passing null: the file can
  // hold comments but has none yet.
  VorbisComments none;
  const std::string want = std::string(R"({"customNameStyle":"vorbis","reservedCustomNames":)") +
                           kReservedJson +
                           R"(,"custom":[],"customWritable":true,"customMultiple":true,)"
                           R"("multiWritableFields":)" +
                           kMultiFields + R"(,"ok":true,"fields":{},"artwork":[],"raw":[],)" +
                           R"("multiple":)" + kEmptyMultiple +
                           R"(,"warnings":[],"format":"Flac","tagType":"VorbisComments",)"
                           R"("artworkWritable":true,"writableFields":)" +
                           kAllFields + "}";
  EXPECT_EQ(report_text(media, TagKind::VorbisComments, &none), want);
}

TEST(GenericReport, Id3v1OnlyMp3ReportsThatTagUnderTheId3v2Name) {
  TaggedMedia media;
  media.file_type = FileKind::Mpeg;
  // The tag is an Id3v1 one while the report is asked for with Id3v2 as the primary kind. The
  // values come from the stored tag, but tagType names the kind that was asked for.
  GenericTag v1(TagKind::Id3v1);
  v1.items = {text(GenericKey::TrackTitle, "Old", "Title"), text(GenericKey::Year, "1999", "Year")};
  media.tags.push_back(v1);
  json::JsonValue r = report(media, TagKind::Id3v2);
  EXPECT_EQ(member(r, "format"), "\"Mpeg\"");
  EXPECT_EQ(member(r, "tagType"), "\"Id3v2\"");
  // Custom entries and multiple values are both refused here, although the ordinary fields all
  // stay writable.
  EXPECT_EQ(member(r, "customWritable"), "false");
  EXPECT_EQ(member(r, "customMultiple"), "false");
  EXPECT_EQ(member(r, "multiWritableFields"), "[]");
  EXPECT_EQ(member(r, "custom"), "[]");
  EXPECT_EQ(member(r, "reservedCustomNames"), kReservedJson);
  EXPECT_EQ(member(r, "writableFields"), kAllFields);
  EXPECT_EQ(member(*r.get("fields"), "title"), "\"Old\"");
  EXPECT_EQ(member(*r.get("fields"), "year"), "\"1999\"");
  // The raw listing shows the generic key name for a known key: the first item has the native key
  // "Title" but is listed as "TrackTitle".
  EXPECT_EQ(member(r, "raw"),
            R"([{"key":"TrackTitle","value":"Old"},{"key":"Year","value":"1999"}])");
}

// Each case gives a few items and the one field value they must produce. Together they fix how
// track and disc join number and total, how year chooses between two keys, and which of several
// values wins.
TEST(GenericReport, FieldRules) {
  // One rule: the items in stored order, the report field to look at, and its expected text. An
  // empty `want` means the field is present but blank.
  struct Case {
    const char* name;
    std::vector<TagItem> items;
    const char* field;
    const char* want;
  } cases[] = {
      {"track with total", {text(GenericKey::TrackNumber, "3"), text(GenericKey::TrackTotal, "12")},
       "track", "3/12"},
      {"total without track", {text(GenericKey::TrackTotal, "12")}, "track", ""},
      {"empty track", {text(GenericKey::TrackNumber, ""), text(GenericKey::TrackTotal, "12")},
       "track", ""},
      {"track alone", {text(GenericKey::TrackNumber, "3")}, "track", "3"},
      {"empty total", {text(GenericKey::TrackNumber, "3"), text(GenericKey::TrackTotal, "")},
       "track", "3/"},
      {"disc with total", {text(GenericKey::DiscTotal, "2"), text(GenericKey::DiscNumber, "1")},
       "disc", "1/2"},
      {"year fallback", {text(GenericKey::Year, "1999")}, "year", "1999"},
      {"empty date falls back", {text(GenericKey::RecordingDate, ""), text(GenericKey::Year, "1999")},
       "year", "1999"},
      {"date wins", {text(GenericKey::Year, "1999"), text(GenericKey::RecordingDate, "2001-05-02")},
       "year", "2001-05-02"},
      {"first of two", {text(GenericKey::TrackArtist, "A"), text(GenericKey::TrackArtist, "B")},
       "artist", "A"},
      {"bpm of Vorbis", {text(GenericKey::Bpm, "120"), text(GenericKey::IntegerBpm, "99")}, "bpm",
       "120"},
  };
  // The rules run on standard_fields_json directly, without a whole report around them. For number
  // "3" and total "12" the track is "3/12"; an empty total still leaves the slash, "3/", while an
  // empty or missing number blanks the field whatever the total is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenericTag tag(TagKind::VorbisComments);
    tag.items = c.items;
    json::JsonValue fields = standard_fields_json(tag);
    // The tree form lists all 22 fields even when the tag holds a single item. The assertion stops
    // the test before the lookup below dereferences a field that is not there.
    ASSERT_EQ(fields.as_object().size(), 22u);
    EXPECT_EQ(fields.get(c.field)->as_string(), c.want);
  }
  // An ID3v2 tag takes bpm from IntegerBpm.
  GenericTag id3(TagKind::Id3v2);
  // The same two items as in the last case above, but the tag kind turns the choice around: "99"
  // here, "120" for Vorbis comments.
  id3.items = {text(GenericKey::Bpm, "120"), text(GenericKey::IntegerBpm, "99")};
  EXPECT_EQ(standard_fields_json(id3).get("bpm")->as_string(), "99");
  // `multiple` lists a key's own values: no fallback and no total.
  GenericTag t(TagKind::VorbisComments);
  t.items = {text(GenericKey::TrackNumber, "3"), text(GenericKey::TrackTotal, "12"),
             text(GenericKey::Year, "1999")};
  // The member is copied out within this statement, because the report it belongs to is a
  // temporary that is gone at the end of it.
  json::JsonValue m = *report(TaggedMedia{FileKind::Flac, {t}}, TagKind::VorbisComments)
                           .get("multiple");
  EXPECT_EQ(member(m, "track"), R"(["3"])");
  EXPECT_EQ(member(m, "year"), "[]");
}

TEST(GenericReport, MultipleValuesWarningsAndWritability) {
  TaggedMedia media;
  media.file_type = FileKind::Flac;
  GenericTag tag(TagKind::VorbisComments);
  tag.items.push_back(text(GenericKey::TrackArtist, "A"));
  tag.items.push_back(text(GenericKey::TrackArtist, "B"));
  // One genre more than the 64 values that are listed per field, so the last one is left out of
  // `multiple`.
  for (int i = 0; i < 65; ++i) tag.items.push_back(text(GenericKey::Genre, std::to_string(i)));
  tag.items.push_back(text(GenericKey::AlbumTitle, ""));                      // empty value
  tag.items.push_back(text(GenericKey::Composer, std::string(4097, 'c')));    // too long
  tag.items.push_back(text(GenericKey::Conductor, std::string(4096, 'c')));   // at the bound
  tag.items.push_back(text(GenericKey::Lyricist, std::string("a\0b", 3)));    // NUL
  media.tags.push_back(tag);
  json::JsonValue r = report(media, TagKind::VorbisComments);
  EXPECT_EQ(member(*r.get("fields"), "artist"), "\"A\"");
  EXPECT_EQ(member(*r.get("multiple"), "artist"), R"(["A","B"])");
  EXPECT_EQ(r.get("multiple")->get("genre")->as_array().size(), 64u);
  // The stored value has 4,097 bytes and is listed cut to 4,096, so an overlong value is shortened
  // rather than dropped.
  EXPECT_EQ(r.get("multiple")->get("composer")->as_array()[0].as_string().size(), 4096u);
  // Only the two fields with more than one stored value are warned about. The empty, overlong and
  // NUL-holding values raise no warning; they show up in multiWritableFields instead.
  EXPECT_EQ(member(r, "warnings"),
            R"(["artist: multiple values; changing this field replaces them",)"
            R"("genre: multiple values; changing this field replaces them"])");
  // Compared with kMultiFields, four names are gone: album (empty value), genre (65 values),
  // composer (4,097 bytes) and lyricist (a NUL). Artist stays with its two values, and conductor
  // stays because 4,096 bytes is still within the bound.
  EXPECT_EQ(member(r, "multiWritableFields"),
            R"(["title","artist","albumArtist","conductor","publisher","language","grouping",)"
            R"("subtitle"])");
}

TEST(GenericReport, RawEntries) {
  GenericTag tag(TagKind::Id3v2);
  // 2,000 characters, of which the raw listing keeps the first 1,024: all 1,000 of 'x' and then 24
  // of 'y'. Using two letters shows where the cut falls.
  tag.items.push_back(text(GenericKey::Comment, std::string(1000, 'x') + std::string(1000, 'y')));
  TagItem binary = text(GenericKey::Popularimeter, "");
  binary.kind = ValueKind::Binary;
  binary.raw = std::string("\x00\x01", 2);
  tag.items.push_back(binary);
  TagItem url = text(GenericKey::AudioFileUrl, "http://x");
  // A locator is reported as "[non-text]" although it has a readable text, so the value kind
  // decides and not the content.
  url.kind = ValueKind::Locator;
  tag.items.push_back(url);
  tag.items.push_back(unknown("TXXX:MOOD2", "calm"));
  tag.items.push_back(text(GenericKey::TrackTitle, "\xc3\xa9"));
  tag.items.push_back(unknown("TRAC\x87", "3"));  // stored key bytes that are not UTF-8
  json::JsonValue raw = report(TaggedMedia{FileKind::Mpeg, {tag}}, TagKind::Id3v2)
                            .get("raw")
                            ->as_array();
  ASSERT_EQ(raw.as_array().size(), 6u);
  // The byte 0x87 is not valid UTF-8 on its own and is replaced by U+FFFD (EF BF BD). The native
  // key is also quoted inside Unknown(...), and JSON then escapes those quotes.
  EXPECT_EQ(json::serialize(raw.as_array()[5]),
            "{\"key\":\"Unknown(\\\"TRAC\xef\xbf\xbd\\\")\",\"value\":\"3\"}");
  EXPECT_EQ(raw.as_array()[0].get("value")->as_string(),
            std::string(1000, 'x') + std::string(24, 'y'));
  EXPECT_EQ(json::serialize(raw.as_array()[1]), R"({"key":"Popularimeter","value":"[non-text]"})");
  EXPECT_EQ(json::serialize(raw.as_array()[2]), R"({"key":"AudioFileUrl","value":"[non-text]"})");
  EXPECT_EQ(json::serialize(raw.as_array()[3]), R"j({"key":"Unknown(\"TXXX:MOOD2\")","value":"calm"})j");
  // Characters, not bytes: 1,024 two-byte characters are kept whole.
  GenericTag wide(TagKind::Id3v2);
  std::string e_acute;
  // 1,025 characters of two bytes each make 2,050 bytes. The raw value keeps 1,024 characters,
  // which is 2,048 bytes, so no character is split.
  for (int i = 0; i < 1025; ++i) e_acute += "\xc3\xa9";
  wide.items.push_back(text(GenericKey::TrackTitle, e_acute));
  EXPECT_EQ(report(TaggedMedia{FileKind::Mpeg, {wide}}, TagKind::Id3v2)
                .get("raw")
                ->as_array()[0]
                .get("value")
                ->as_string(),
            e_acute.substr(0, 2048));
  // The whole value stays in `multiple`.
  EXPECT_EQ(collect_text_values(wide, GenericKey::TrackTitle, 64)[0], e_acute);
}

TEST(GenericReport, RawListStopsAt512) {
  // At the bound and one past it the answer is the same 512 entries: a longer list is cut and does
  // not make the report fail.
  for (std::size_t n : {std::size_t{512}, std::size_t{513}}) {
    GenericTag tag(TagKind::Id3v2);
    for (std::size_t i = 0; i < n; ++i) tag.items.push_back(text(GenericKey::Comment, "c"));
    json::JsonValue r = report(TaggedMedia{FileKind::Mpeg, {tag}}, TagKind::Id3v2);
    EXPECT_EQ(r.get("raw")->as_array().size(), 512u) << n;
  }
}

TEST(GenericReport, ArtworkBounds) {
  const std::string bounds = "Embedded artwork exceeds 64 pictures/16 MiB inspection bounds";
  // Spreads `total` bytes over `count` pictures, giving one extra byte to the first ones when the
  // division leaves a remainder. For 2 pictures and 16,777,217 bytes the sizes are 8,388,609 and
  // 8,388,608.
  auto with_pictures = [](std::size_t count, std::uint64_t total) {
    GenericTag tag(TagKind::VorbisComments);
    for (std::size_t i = 0; i < count; ++i) {
      Picture p;
      p.mime = "image/png";
      std::uint64_t share = total / count + (i < total % count ? 1 : 0);
      p.data.assign(static_cast<std::size_t>(share), 'p');
      tag.pictures.push_back(std::move(p));
    }
    return TaggedMedia{FileKind::Flac, {tag}};
  };
  // Both bounds are met exactly at once: 64 pictures of 262,144 bytes add up to 16 MiB.
  json::JsonValue at_bound = report(with_pictures(64, 16777216), TagKind::VorbisComments);
  EXPECT_EQ(at_bound.get("artwork")->as_array().size(), 64u);
  EXPECT_EQ(at_bound.get("artwork")->as_array()[63].get("sourceIndex")->as_unsigned(), 63u);
  // Each pair breaks one bound and keeps the other: 65 pictures of one byte, then two pictures
  // that are together one byte too large. Unlike the raw list, artwork past its bound fails the
  // whole report.
  for (auto [count, total] : {std::pair<std::size_t, std::uint64_t>{65, 65},
                              std::pair<std::size_t, std::uint64_t>{2, 16777217}}) {
    auto over = build_generic_report(with_pictures(count, total), TagKind::VorbisComments, nullptr);
    ASSERT_FALSE(over) << count;
    EXPECT_EQ(over.error(), bounds);
  }
}

TEST(GenericReport, PictureMimeTexts) {
  GenericTag tag(TagKind::Id3v2);
  // A known type, an empty one, an unfamiliar one and one that is not UTF-8. None of them is
  // rejected, and only the invalid byte is altered, to U+FFFD.
  for (const char* mime : {"image/png", "", "image/x-weird", "--\xff"}) {
    Picture p;
    p.mime = mime;
    p.type = 3;
    p.description = "d";
    p.data = "abc";
    tag.pictures.push_back(p);
  }
  Picture odd;
  // ID3v2 defines picture types 0 to 20; a larger stored number is passed on unchanged.
  odd.type = 200;
  tag.pictures.push_back(odd);
  json::JsonValue art = *report(TaggedMedia{FileKind::Mpeg, {tag}}, TagKind::Id3v2).get("artwork");
  ASSERT_EQ(art.as_array().size(), 5u);
  EXPECT_EQ(json::serialize(art.as_array()[0]),
            R"({"mime":"image/png","type":3,"description":"d","data":"YWJj","sourceIndex":0,"readOnly":true})");
  EXPECT_EQ(art.as_array()[1].get("mime")->as_string(), "");
  EXPECT_EQ(art.as_array()[2].get("mime")->as_string(), "image/x-weird");
  EXPECT_EQ(art.as_array()[3].get("mime")->as_string(), "--\xef\xbf\xbd");
  EXPECT_EQ(art.as_array()[4].get("type")->as_unsigned(), 200u);
}

// The report writes its fields and artwork as text; the edit path compares
// against the tree forms. Both come from one function and must agree byte
// for byte, and the report must carry exactly that text.
TEST(GenericReport, TextAndTreeFormsOfFieldsAndArtworkAgree) {
  auto picture = [](std::string mime, std::uint32_t type, std::string description, std::string data) {
    Picture p;
    p.mime = std::move(mime);
    p.type = type;
    p.description = std::move(description);
    p.data = std::move(data);
    return p;
  };
  struct Case {
    const char* name;
    TagKind kind;
    std::vector<TagItem> items;
    std::vector<Picture> pictures;
  };
  std::vector<Picture> many;
  // As many pictures as the bound allows, with types running through 0 to 20 and descriptions "0"
  // to "63", so that a picture listed out of place would change the text.
  for (std::uint32_t i = 0; i < 64; ++i) many.push_back(picture("image/jpeg", i % 21, std::to_string(i), "j"));
  // The length is given because the second byte is a NUL, which would otherwise end the string
  // after "a". The 13 bytes include control characters, a quote and a backslash, which JSON has to
  // escape.
  const std::string controls("a\0b\x01\b\f\n\r\t\x1F\x7F\"\\", 13);
  const Case cases[] = {
      {"empty", TagKind::VorbisComments, {}, {}},
      {"non-ASCII", TagKind::VorbisComments,
       {text(GenericKey::TrackTitle, "\u00e9t\u00e9 \U0001F3B5"), text(GenericKey::TrackArtist, "\u4e2d\u6587")},
       {picture("image/png", 3, "\u00e9", "\x89PNG")}},
      {"controls", TagKind::Id3v2,
       {text(GenericKey::Comment, controls), text(GenericKey::TrackNumber, "3"), text(GenericKey::TrackTotal, controls),
        text(GenericKey::IntegerBpm, "99")},
       {picture(controls, 0, controls, controls)}},
      {"not UTF-8", TagKind::Mp4Ilst, {text(GenericKey::AlbumTitle, "\xFF\xFE")},
       {picture("--\xff", 200, "\xC3", "\xFF")}},
      {"large", TagKind::VorbisComments, {text(GenericKey::Genre, std::string(100000, 'g'))},
       {picture("image/png", 3, std::string(4096, 'd'), std::string(3 << 20, '\xAB')), picture("", 0, "", "")}},
      {"64 pictures", TagKind::VorbisComments, {text(GenericKey::Year, "1999")}, many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenericTag tag(c.kind);
    tag.items = c.items;
    tag.pictures = c.pictures;
    std::string fields_text, artwork_text;
    {
      // The inner block ends the writer's life before its output string is read.
      json::TextWriter w(fields_text);
      standard_fields_json(w, tag);
    }
    {
      json::TextWriter w(artwork_text);
      artwork_listing(w, tag.pictures);
    }
    ASSERT_EQ(json::serialize(standard_fields_json(tag)), fields_text);
    ASSERT_EQ(json::serialize(artwork_listing(tag.pictures)), artwork_text);
    // Agreement alone would also hold if both forms lost the same picture, so the count is checked
    // against the input.
    EXPECT_EQ(artwork_listing(tag.pictures).as_array().size(), c.pictures.size());

    const std::string whole = report_text(TaggedMedia{FileKind::Flac, {tag}}, c.kind);
    // The name in front and the comma behind make the match cover the whole member value, so a
    // longer or shorter value in the report would not be found.
    EXPECT_NE(whole.find("\"fields\":" + fields_text + ","), std::string::npos);
    EXPECT_NE(whole.find("\"artwork\":" + artwork_text + ","), std::string::npos);
  }
}

TEST(GenericReport, CustomNamesAreTheSameForEveryGenericFile) {
  TaggedMedia mp3{FileKind::Mpeg, {}};
  TaggedMedia wav{FileKind::Wav, {}};
  TaggedMedia flac{FileKind::Flac, {}};
  VorbisComments none;
  // The first two reports are built without a comment list and the third with an empty one; the
  // naming rules must not depend on that difference.
  for (const json::JsonValue& r :
       {report(mp3, TagKind::Id3v2), report(wav, TagKind::Id3v2),
        report(flac, TagKind::VorbisComments, &none)}) {
    EXPECT_EQ(member(r, "customNameStyle"), "\"vorbis\"");
    EXPECT_EQ(member(r, "reservedCustomNames"), kReservedJson);
  }
  // Without any tag every field is listed, empty.
  EXPECT_EQ(member(report(wav, TagKind::Id3v2), "multiple"), kEmptyMultiple);
}

}  // namespace
}  // namespace olnar::brelwick
