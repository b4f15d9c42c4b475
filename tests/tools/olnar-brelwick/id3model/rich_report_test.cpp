/*
 * Checks the JSON report that build_rich_report makes from a parsed ID3 tag: plain fields, value
 * lists, custom texts, pictures, warnings and the flags that say what may be edited. Tags are
 * assembled from raw frames, parsed, and the report is compared as serialized text or member by
 * member, so wording and order count as part of the result. Some tests go over the size caps to
 * show what is cut and what is still counted in full. The last two have mutagen write a file and
 * read it again, then compare its view with the report.
 */
#include "tools/olnar-brelwick/src/rich/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "tests/tools/olnar-brelwick/id3model/tag_bytes.h"

namespace olnar::brelwick {
namespace {

using namespace std::string_literals;
using namespace testing_id3;

// These constants are compared as text, so the names must stand in the order the report uses. A
// new field has to be added to this list, to the empty value lists and to the writable fields in
// the same place.
const char* const kEmptyFields =
    R"({"title":"","artist":"","album":"","year":"","track":"","genre":"","comment":"",)"
    R"("albumArtist":"","composer":"","conductor":"","lyricist":"","publisher":"",)"
    R"("copyright":"","language":"","disc":"","isrc":"","key":"","bpm":"","grouping":"",)"
    R"("subtitle":"","catalog":"","barcode":""})";
const char* const kEmptyMultiple =
    R"({"title":[],"artist":[],"album":[],"year":[],"track":[],"genre":[],"comment":[],)"
    R"("albumArtist":[],"composer":[],"conductor":[],"lyricist":[],"publisher":[],)"
    R"("copyright":[],"language":[],"disc":[],"isrc":[],"key":[],"bpm":[],"grouping":[],)"
    R"("subtitle":[],"catalog":[],"barcode":[]})";
const char* const kAllFields =
    R"(["title","artist","album","year","track","genre","comment","albumArtist","composer",)"
    R"("conductor","lyricist","publisher","copyright","language","disc","isrc","key","bpm",)"
    R"("grouping","subtitle","catalog","barcode"])";
// The 12 fields that accept several values in version 4. The other 10, among them year, track,
// comment, disc, catalog and barcode, take one value. Version 3 offers none.
const char* const kMultiFields =
    R"(["title","artist","album","genre","albumArtist","composer","conductor","lyricist",)"
    R"("publisher","language","grouping","subtitle"])";

// Serializing the whole report lets one comparison cover member names, member order and values
// together.
std::string report_text(const std::string& bytes) { return json::serialize(build_rich_report(parsed(bytes))); }

TEST(RichReport, GoldenEmptyTags) {
  for (int version : {3, 4}) {
    const std::string v = std::to_string(version);
    // The two versions differ in four places: the two version numbers, multiWritableFields and
    // customMultiple. audioOffset is 10 because an empty tag is just its header.
    EXPECT_EQ(report_text(tag(version, "")),
              R"({"chaptersVersion":)" + v + R"(,"chapters":[],"chaptersWritable":true,)"
              R"("chaptersLimited":false,"chapterRecordCount":0,"chapterWarning":"","lyricsVersion":)" + v +
              R"(,"lyrics":[],"lyricsWritable":true,"lyricsLimited":false,"lyricsRecordCount":0,)"
              R"("customNameStyle":"id3","reservedCustomNames":["CATALOGNUMBER","BARCODE"],)"
              R"("multiWritableFields":)" + (version == 4 ? kMultiFields : "[]") +
              R"(,"customWritable":true,"customMultiple":)" + (version == 4 ? "true" : "false") +
              R"(,"ok":true,"audioOffset":10,"fields":)" + kEmptyFields + R"(,"artwork":[],"multiple":)" +
              kEmptyMultiple + R"(,"raw":[],"custom":[],"warnings":[],"writableFields":)" + kAllFields + "}");
  }
  // No tag at all.
  EXPECT_NE(json::serialize(build_rich_report(Id3Tag{})).find(R"("audioOffset":0,)"), std::string::npos);
}

// Goes through the field map itself, so a row added there is tested without any change here.
TEST(RichReport, EachFieldFromItsOwnFrame) {
  // One tag per row holding only that row's frame; the value must land in
  // that member and nowhere else.
  for (const Id3FieldRow& row : kId3FieldMap) {
    SCOPED_TRACE(std::string(row.field));
    // The value contains the field name, so text that lands under a wrong name cannot match by
    // chance.
    const std::string value = "v-" + std::string(row.field);
    std::string f;
    // Three body layouts are needed. For a user text row.frame is the name inside a TXXX frame and
    // not a frame ID. A comment needs a language and an empty description before its text, because
    // a described one would not count as the comment field. The rest is an encoding byte and the
    // text.
    if (row.user_text)
      f = frame(4, "TXXX", "\x03"s + std::string(row.frame) + '\0' + value);
    else if (row.frame == "COMM")
      f = frame(4, "COMM", "\x03" "eng\0"s + value);
    else
      f = frame(4, row.frame, "\x03"s + value);
    json::JsonValue report = build_rich_report(parsed(tag(4, f)));
    for (const auto& [name, member] : report.get("fields")->as_object()) {
      EXPECT_EQ(member.as_string(), name == row.field ? value : "") << name;
      // A field must be empty exactly when its value list is empty, so the two members cannot
      // disagree.
      EXPECT_EQ(member.as_string().empty(), report.get("multiple")->get(name)->as_array().empty());
    }
  }
  // TYER feeds year too, in tag order with TDRC.
  json::JsonValue years = build_rich_report(parsed(tag(3, frame(3, "TYER", "\0" "1999"s) + frame(3, "TDRC", "\0" "2001"s))));
  // TYER stands first in the tag, so 1999 comes first and becomes the single value. With the
  // frames swapped it would be 2001.
  EXPECT_EQ(json::serialize(*years.get("multiple")->get("year")), R"(["1999","2001"])");
  EXPECT_EQ(years.get("fields")->get("year")->as_string(), "1999");
}

TEST(RichReport, ValuesWarningsAndCustom) {
  const std::string frames =
      frame(4, "TPE1", latin1_text({"A"})) + frame(4, "TPE1", latin1_text({"B", "C"})) +
      frame(4, "TRCK", latin1_text({"3/12"})) + frame(4, "TPE2", "\x01\xFF\xFEx"s) +
      frame(4, "TPE3", "\0x"s, 0, 0x40) + frame(4, "COMM", "\x03" "engdesc\0text"s) +
      frame(4, "TXXX", "\x03" "CATALOGNUMBER\0" "C1\0C2"s) +
      frame(4, "TXXX", "\x03" "catalognumber\0x"s) + frame(4, "TXXX", "\x03" "BARCODE\0b"s, 0, 0x40) +
      frame(4, "TXXX", "\x03" "Mood\0calm\0" "deep"s) + frame(4, "TXXX", "\x03" " pad\0x"s) +
      frame(4, "TXXX", "\x03" "Empty\0"s) + frame(4, "TXXX", "\x04" "bad\0x"s);
  // The tag mixes good frames with faulty ones: a TPE2 with one byte after its byte order mark,
  // where UTF-16 needs pairs, a flagged TPE3 and user texts of several kinds. One bad frame must
  // not hide the values of the others.
  json::JsonValue report = build_rich_report(parsed(tag(4, frames)));
  EXPECT_EQ(report.get("fields")->get("artist")->as_string(), "A");
  // Values are collected over all TPE1 frames: one from the first and two from the second give the
  // three in the warning.
  EXPECT_EQ(json::serialize(*report.get("multiple")->get("artist")), R"(["A","B","C"])");
  EXPECT_EQ(report.get("fields")->get("track")->as_string(), "3/12");
  // The second user text, "catalognumber" in lower case, adds nothing here, so the field matches
  // its name exactly. It is still read-only in the custom list below.
  EXPECT_EQ(json::serialize(*report.get("multiple")->get("catalog")), R"(["C1","C2"])");
  EXPECT_EQ(report.get("fields")->get("comment")->as_string(), "");
  // Warnings follow the order of the fields and not of the tag: the COMM frame stands after TPE2
  // and TPE3, but comment comes before albumArtist in the field list.
  EXPECT_EQ(json::serialize(*report.get("warnings")),
            R"(["artist: 3 values; changing this field replaces them",)"
            R"("COMM: Unavailable comment; preserved",)"
            R"("TPE2: Odd-length UTF-16 ID3 text; preserved","TPE3: flags prevent editing",)"
            R"("catalog: 2 values; changing this field replaces them",)"
            R"("BARCODE: flags prevent editing"])");
  // conductor is missing because its TPE3 frame is flagged. albumArtist stays, although its TPE2
  // could not be decoded.
  EXPECT_EQ(json::serialize(*report.get("multiWritableFields")),
            R"(["title","artist","album","genre","albumArtist","composer","lyricist",)"
            R"("publisher","language","grouping","subtitle"])");
  EXPECT_FALSE(report.get("customWritable")->as_bool());
  // Of the seven user texts five are listed; the flagged one and the one with encoding byte 4 are
  // left out. Four are read-only: the two whose name is reserved in any case, the one with a
  // leading space in its name and the one with an empty value. "value" joins several values with a
  // NUL, while "values" keeps them apart.
  EXPECT_EQ(json::serialize(*report.get("custom")),
            R"([{"key":"CATALOGNUMBER","value":"C1\u0000C2","values":["C1","C2"],"readOnly":true},)"
            R"({"key":"catalognumber","value":"x","values":["x"],"readOnly":true},)"
            R"({"key":"Mood","value":"calm\u0000deep","values":["calm","deep"],"readOnly":false},)"
            R"({"key":" pad","value":"x","values":["x"],"readOnly":true},)"
            R"({"key":"Empty","value":"","values":[""],"readOnly":true}])");
  // bytes counts the body without its header: encoding and "A" make 2, encoding, "B", NUL and "C"
  // make 4. Position 0 proves that the list starts with these frames, in tag order.
  EXPECT_EQ(json::serialize(*report.get("raw")).find(
                R"([{"key":"TPE1","bytes":2,"flags":[0,0]},{"key":"TPE1","bytes":4,"flags":[0,0]},)"),
            0u);
  EXPECT_NE(json::serialize(*report.get("raw")).find(R"({"key":"TPE3","bytes":2,"flags":[0,64]})"),
            std::string::npos);

  // Several values in a version 3 user text are read only there.
  json::JsonValue v3 = build_rich_report(parsed(tag(3, frame(3, "TXXX", "\0Mood\0a\0b"s))));
  // A version 3 custom text can be written with one value only, so this entry is read-only. That
  // does not block other custom texts, and customWritable stays true.
  EXPECT_TRUE(v3.get("custom")->as_array()[0].get("readOnly")->as_bool());
  EXPECT_TRUE(v3.get("customWritable")->as_bool());

  // An empty text body cannot come from the ordinary reader, but from the
  // legacy review (a grouping byte that was the whole body).
  Id3Tag hand;
  hand.size = 20;
  Id3Frame empty;
  empty.id = "TCOM";
  // These 10 bytes are a bare frame header: ID, a size of zero and two flag bytes. There is not
  // even an encoding byte to read.
  empty.raw = "TCOM\0\0\0\0\0\0"s;
  hand.frames.push_back(empty);
  EXPECT_EQ(json::serialize(*build_rich_report(hand).get("warnings")),
            R"(["TCOM: Empty text; preserved"])");
}

TEST(RichReport, Pictures) {
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x03\x08\x02\0\0\0"s;
  // format becomes the second flag byte of the APIC frame, and 0x40 marks a flagged one.
  struct Case {
    std::string body;
    std::uint8_t format;
    const char* warning;  // null: a readable picture
  };
  // A picture body is encoding, MIME type, NUL, type byte, description, terminator, data. The
  // broken rows fail at different points along it: no end to the MIME type, a bad byte in it,
  // nothing after it, no end to the description, UTF-16 without a byte order mark, and an unknown
  // encoding.
  const Case cases[] = {
      {"\0image/png\0\x03" "Front\0"s + png, 0, nullptr},
      {"\x01image/png\0\x03\xFF\xFE" "F\0\0\0"s + png, 0, nullptr},
      {"\0image/png\0\x03" "Front\0"s + png, 0x40, "Flagged picture preserved without preview"},
      {"\0image/png"s, 0, "Missing text terminator"},
      {"\0image/\xFF\0\x03\0"s, 0, "Invalid picture MIME"},
      {"\0image/png\0"s, 0, "Missing picture type"},
      {"\0image/png\0\x03" "Front"s, 0, "Missing text terminator"},
      {"\x01image/png\0\x03" "F\0\0\0"s, 0, "UTF-16 ID3 text requires a BOM"},
      {"\x05image/png\0\x03" "F\0"s, 0, "Unsupported ID3 text encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 20));
    // The title in front puts the picture at frame 1. sourceIndex is expected to be 1, so it
    // counts all frames and not just pictures.
    json::JsonValue report =
        build_rich_report(parsed(tag(4, frame(4, "TIT2", "\0t"s) + frame(4, "APIC", c.body, 0, c.format))));
    const json::JsonArray& artwork = report.get("artwork")->as_array();
    ASSERT_EQ(artwork.size(), 1u);
    if (c.warning) {
      // An unreadable picture still gets an entry, with empty data and readOnly set, so it remains
      // visible and can be referred to by its index. The reason is given in the warnings instead.
      EXPECT_EQ(json::serialize(artwork[0]),
                R"({"sourceIndex":1,"readOnly":true,"mime":"","type":0,)"
                R"("description":"Unsupported picture frame","data":""})");
      EXPECT_EQ(json::serialize(*report.get("warnings")), "[\"" + std::string(c.warning) + "\"]");
    } else {
      // The first body byte selects the description: "Front" in the Latin-1 row, "F" in the UTF-16
      // row. The data must be the picture bytes alone, without terminator or byte order mark.
      EXPECT_EQ(json::serialize(artwork[0]),
                R"({"mime":"image/png","type":3,"description":")" +
                    std::string(c.body[0] == 0 ? "Front" : "F") + R"(","data":")" + base64::encode(png) +
                    R"(","sourceIndex":1,"readOnly":false})");
      EXPECT_EQ(json::serialize(*report.get("warnings")), "[]");
    }
  }
}

TEST(RichReport, CapsOnLargeTags) {
  // 600 frames: 65 values in the title, long user texts, 130 unreadable
  // frames and 20 chapters whose graph fails.
  std::string frames = frame(4, "TIT2", "\x03" + [] {
                         // Gives t0 to t64, 65 values and one more than the report lists.
                         std::string v;
                         for (int i = 0; i < 65; ++i) v += (i ? "\0"s : ""s) + "t" + std::to_string(i);
                         return v;
                       }());
  const std::string long_value(5000, 'w');
  // With the title, 130 TPE2 frames and 20 chapters this makes 1 + 449 + 130 + 20 = 600 frames,
  // more than the 512 that raw may list.
  for (int i = 0; i < 449; ++i)
    frames += frame(4, "TXXX", "\x03" "name" + std::to_string(i) + '\0' + long_value);
  for (int i = 0; i < 130; ++i) frames += frame(4, "TPE2", "\x09x"s);
  // All 20 chapters have the ID "same", which breaks the rule that IDs are unique.
  for (int i = 0; i < 20; ++i) frames += frame(4, "CHAP", "same\0"s + std::string(16, '\0'));
  json::JsonValue report = build_rich_report(parsed(tag(4, frames)));
  EXPECT_EQ(report.get("raw")->as_array().size(), 512u);
  EXPECT_EQ(report.get("custom")->as_array().size(), 449u);
  const json::JsonValue& first = report.get("custom")->as_array()[0];
  // The same 5,000 characters are cut twice, to 1,024 in "value" and to 4,096 in "values". Judged
  // by the cut text the entry would seem short enough to edit, so readOnly has to come from the
  // stored length.
  EXPECT_EQ(first.get("value")->as_string().size(), 1024u);
  EXPECT_EQ(first.get("values")->as_array()[0].as_string().size(), 4096u);
  EXPECT_TRUE(first.get("readOnly")->as_bool()) << "decided on the uncut 5,000 characters";
  EXPECT_EQ(report.get("multiple")->get("title")->as_array().size(), 64u);
  // With 65 values and 64 shown, a client could not send the full list back, so title is no longer
  // offered for list editing.
  EXPECT_EQ(json::serialize(*report.get("multiWritableFields")).find("\"title\""), std::string::npos);
  const json::JsonArray& warnings = report.get("warnings")->as_array();
  // The title warning and the 130 bad frames alone make 131, so the list is cut at 128, keeping
  // the earliest.
  ASSERT_EQ(warnings.size(), 128u);
  EXPECT_EQ(warnings[0].as_string(), "title: 65 values; changing this field replaces them");
  EXPECT_EQ(warnings[1].as_string(), "TPE2: Unsupported ID3 text encoding; preserved");
  // The chapter fault has a member of its own and is therefore still reported when the warning
  // list is full.
  EXPECT_EQ(report.get("chapterWarning")->as_string(), "Chapter and TOC IDs must be unique");
}

TEST(RichReport, ChapterAndLyricsWarnings) {
  std::string frames;
  // One chapter over the limit of 512, each with its own ID so that the uniqueness fault does not
  // come up instead. The lyrics below go one over 64 in the same way.
  for (int i = 0; i < 513; ++i) frames += frame(3, "CHAP", "c" + std::to_string(i) + "\0"s + std::string(16, '\0'));
  for (int i = 0; i < 65; ++i) frames += frame(3, "USLT", "\0eng"s + std::to_string(i) + "\0x"s);
  frames += frame(3, "TXXX", "\0k\0v"s);
  json::JsonValue report = build_rich_report(parsed(tag(3, frames)));
  EXPECT_EQ(json::serialize(*report.get("warnings")),
            R"(["Chapters protected: record limit",)"
            R"("Lyrics inspection limited to 64 records; lyrics editing disabled"])");
  // The lists stop at their limits, while the two record counts give the true totals. A reader can
  // tell from the difference that something was left out.
  EXPECT_EQ(report.get("chapters")->as_array().size(), 512u);
  EXPECT_EQ(report.get("lyrics")->as_array().size(), 64u);
  EXPECT_EQ(report.get("chapterRecordCount")->as_unsigned(), 513u);
  EXPECT_EQ(report.get("lyricsRecordCount")->as_unsigned(), 65u);

  // The lyrics use encoding byte 3, which is not allowed in version 3, and the table of contents
  // has one child, "missing", that no frame defines. The chapter reason comes first although its
  // frame stands second.
  json::JsonValue reasons = build_rich_report(
      parsed(tag(3, frame(3, "USLT", "\x03" "eng\0x"s) + frame(3, "CTOC", "t\0\x02\x01" "missing\0"s))));
  EXPECT_EQ(json::serialize(*reasons.get("warnings")),
            R"(["Chapters protected: TOC references a missing chapter/TOC",)"
            R"("Lyrics: Lyrics encoding is not valid for this ID3 version; preserved"])");
}

class MutagenRichReport : public MutagenTest {};

TEST_F(MutagenRichReport, FieldsCustomAndArtwork) {
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x03\x08\x02\0\0\0"s;
  // ENC and VERSION are filled in by with_version. v23_sep=None keeps the two artists apart with a
  // NUL; by default mutagen joins them with a slash when it saves version 3, and the report would
  // then show one value.
  const std::string write = R"(
tags = m.ID3()
tags.add(m.TIT2(encoding=ENC, text=['T\u00eftle']))
tags.add(m.TPE1(encoding=ENC, text=['One', 'Tw\u00f6']))
tags.add(m.TPE2(encoding=ENC, text=['Band']))
tags.add(m.TIT1(encoding=ENC, text=['Group']))
tags.add(m.TPOS(encoding=ENC, text=['1/2']))
tags.add(m.COMM(encoding=ENC, lang='eng', desc='', text=['Nice']))
tags.add(m.TXXX(encoding=ENC, desc='CATALOGNUMBER', text=['CAT-1']))
tags.add(m.TXXX(encoding=ENC, desc='KARAOKE_PROVIDER', text=['SF']))
tags.add(m.APIC(encoding=ENC, mime='image/png', type=3, desc='Cover \u00e9', data=bytes.fromhex(sys.argv[2])))
tags.save(path, v2_version=VERSION, v23_sep=None)
)";
  // mutagen's own reading supplies the expected values, in the shape of the report. vals gives an
  // empty list for a frame that is not there, just as the report does.
  const std::string read = R"(
tags = m.ID3(path)
def vals(k):
    return [str(v) for v in tags[k].text] if k in tags else []
import base64
pics = [{'mime': p.mime, 'type': int(p.type), 'description': p.desc,
         'data': base64.b64encode(p.data).decode()} for p in tags.getall('APIC')]
print(json.dumps({'title': vals('TIT2'), 'artist': vals('TPE1'), 'albumArtist': vals('TPE2'),
                  'grouping': vals('TIT1'), 'disc': vals('TPOS'),
                  'comment': [str(c) for c in tags.getall('COMM')],
                  'catalog': vals('TXXX:CATALOGNUMBER'),
                  'custom': {t.desc: list(t.text) for t in tags.getall('TXXX')}, 'artwork': pics}))
)";
  std::string hex;
  // The loop variable must be unsigned: the first byte, 0x89, would be negative in a signed char
  // and give an index outside digits. It becomes "89", high half first.
  for (unsigned char c : png) {
    static const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  for (int version : {3, 4}) {
    for (int encoding : {1, 3}) {
      // UTF-8 is not an ID3v2.3 encoding, so three runs remain: 3/1, 4/1 and 4/3.
      if (version == 3 && encoding == 3) continue;
      SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(encoding));
      std::string script = with_version(write, version, encoding);
      // 11 is the length of sys.argv[2]. The quoted hex text takes its place, so the script needs
      // no extra argument.
      script.replace(script.find("sys.argv[2]"), 11, "'" + hex + "'");
      const std::string name = "r" + std::to_string(version) + std::to_string(encoding) + ".mp3";
      json::JsonValue report = build_rich_report(parsed(write_tag(name, script)));
      json::JsonValue want = parse_json(python(read, file(name)));
      for (const char* field : {"title", "artist", "albumArtist", "grouping", "disc", "comment", "catalog"})
        EXPECT_EQ(json::serialize(*report.get("multiple")->get(field)), json::serialize(*want.get(field)))
            << field;
      for (const json::JsonValue& entry : report.get("custom")->as_array())
        EXPECT_EQ(json::serialize(*entry.get("values")),
                  json::serialize(*want.get("custom")->get(entry.get("key")->as_string())));
      // The loop above checks that each reported text is known to mutagen. Equal counts add the
      // other direction, so none is missing from the report.
      EXPECT_EQ(report.get("custom")->as_array().size(), want.get("custom")->as_object().size());
      ASSERT_EQ(report.get("artwork")->as_array().size(), 1u);
      // Goes over the members mutagen supplies, so the report's additional sourceIndex and
      // readOnly are not compared.
      for (const auto& [member, value] : want.get("artwork")->as_array()[0].as_object())
        EXPECT_EQ(json::serialize(*report.get("artwork")->as_array()[0].get(member)), json::serialize(value))
            << member;
      // artist is the one field written with two values, so any further warning would mean that a
      // frame written by mutagen was not understood.
      EXPECT_EQ(json::serialize(*report.get("warnings")),
                R"(["artist: 2 values; changing this field replaces them"])");
      EXPECT_EQ(report.get("multiWritableFields")->as_array().size(), version == 4 ? 12u : 0u);
    }
  }
}

TEST_F(MutagenRichReport, EveryCommentWithoutDescriptionIsListed) {
  // mutagen keeps one COMM per description and language (and orders them
  // by language); those without a description are the comment field's
  // values, in tag order, the first one shown in fields.
  const std::string write = R"(
tags = m.ID3()
tags.add(m.COMM(encoding=ENC, lang='eng', desc='', text=['Eins']))
tags.add(m.COMM(encoding=ENC, lang='eng', desc='note', text=['described']))
tags.add(m.COMM(encoding=ENC, lang='deu', desc='', text=['Zw\u00f6i']))
tags.add(m.COMM(encoding=ENC, lang='fra', desc='', text=['Trois']))
tags.save(path, v2_version=VERSION)
)";
  // Filters by the empty description, so the "note" comment is left out on this side as well.
  const std::string read = R"(
tags = m.ID3(path)
print(json.dumps([str(c) for c in tags.getall('COMM') if c.desc == '']))
)";
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    const std::string name = "c" + std::to_string(version) + ".mp3";
    // Encoding 1, UTF-16 with a byte order mark, is valid in both versions, so one script serves
    // both.
    json::JsonValue report = build_rich_report(parsed(write_tag(name, with_version(write, version, 1))));
    const json::JsonValue want = parse_json(python(read, file(name)));
    // Guards the comparison below: without it, two empty lists would be equal and prove nothing.
    ASSERT_EQ(want.as_array().size(), 3u);
    EXPECT_EQ(json::serialize(*report.get("multiple")->get("comment")), json::serialize(want));
    EXPECT_EQ(report.get("fields")->get("comment")->as_string(), want.as_array()[0].as_string());
    EXPECT_EQ(json::serialize(*report.get("warnings")), R"(["comment: 3 values; changing this field replaces them"])");
  }
}

}  // namespace
}  // namespace olnar::brelwick
