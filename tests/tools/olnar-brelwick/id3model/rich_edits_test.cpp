/*
 * Checks apply_rich_edits on small ID3v2.3 and ID3v2.4 tags assembled byte by byte, comparing the
 * result with the expected bytes or the expected error text. A tag goes in parsed, the edits go in
 * as a JSON object, and a success comes back as the bytes of a whole new tag. Several tests first
 * call build_rich_report and send parts of that report back as edits, because an echoed value has
 * to leave its stored frame alone. The expected bytes also fix the frame order: untouched frames
 * keep their order, and rewritten text frames go to the end. The last test lets mutagen read the
 * result instead of comparing bytes.
 */
#include "tools/olnar-brelwick/src/rich/edits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "tests/tools/olnar-brelwick/id3model/tag_bytes.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace olnar::brelwick {
namespace {

using namespace std::string_literals;
using namespace testing_id3;

// The s suffix takes the full length of the literal; a plain char pointer would end at the zero
// byte right after the signature. No chunk checksum follows, so this is the beginning of a PNG and
// not a complete image. The tests here use it as picture data to be carried through unchanged.
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x03\x08\x02\0\0\0"s;

// Folds both outcomes into one string, so a single EXPECT_EQ can name either the exact tag or the
// exact error. A refused edit then shows its message in the failure output instead of a missing
// value.
std::string edited(const std::string& source, const std::string& edits_json) {
  auto out = apply_rich_edits(parsed(source), parse_json(edits_json));
  return out ? *out : "error: " + out.error();
}

// The body is ID, NUL, start time, end time, two byte offsets and embedded frames. The end is
// start + 10, so chap(v, "c2", 100) runs from 100 to 110. ID3 uses 0xFFFFFFFF for an offset to be
// ignored, which leaves the times in charge. The title frame needs the chapter's own version,
// since versions 3 and 4 code frame sizes differently.
std::string chap(int version, std::string_view id, std::uint32_t start) {
  return frame(version, "CHAP", std::string(id) + '\0' + be32(start) + be32(start + 10) + be32(0xFFFFFFFF) +
                                    be32(0xFFFFFFFF) + frame(version, "TIT2", "\0t"s));
}

// Tags of both versions with every kind of frame the model knows.
std::vector<std::string> fixtures() {
  std::vector<std::string> out;
  for (int v : {3, 4}) {
    // Encoding byte 3 is UTF-8, which exists only from ID3v2.4 on, so the version 3 fixtures use 0
    // for Latin-1.
    const char enc = v == 4 ? '\x03' : '\0';
    // Literals such as "\x03" "front" are split on purpose: a hex escape takes every hex digit
    // that follows, so "\x03f" would become one character. "\0" "1999" is split because an octal
    // escape would take the 1. The TPE3 frame at the end has 0x40 in its second flag byte, so one
    // flagged frame has to survive the rewrite as well.
    std::string frames = frame(v, "TIT2", std::string(1, enc) + "Title") +
                         frame(v, "TPE1", std::string(1, enc) + "A\0B"s) + frame(v, "TYER", "\0" "1999"s) +
                         frame(v, "COMM", "\0engnote\0kept"s) + frame(v, "COMM", "\0eng\0main"s) +
                         frame(v, "TXXX", "\0KARAOKE_PROVIDER\0SF"s) + frame(v, "TXXX", "\0CATALOGNUMBER\0C1"s) +
                         frame(v, "APIC", "\0image/png\0\x03" "front\0"s + kPng) +
                         frame(v, "APIC", "\0image/gif\0\x04\0zz"s) + frame(v, "USLT", "\0engd\0la"s) +
                         frame(v, "SYLT", "\0eng\x02\x01" "d\0a\0\0\0\0\x05"s) + chap(v, "c1", 0) + chap(v, "c2", 100) +
                         frame(v, "CTOC", "toc\0\x03\x02" "c1\0c2\0"s) + frame(v, "TPE3", "\0x"s, 0, 0x40);
    // One tag with 40 bytes of padding and many frames, then one with a single frame and no
    // padding, so both layouts are rewritten.
    out.push_back(tag(v, frames + std::string(40, '\0')));
    out.push_back(tag(v, frame(v, "TIT2", std::string(1, enc) + "only")));
  }
  // With no frames at all, the echo consists of empty values and empty lists.
  out.push_back(tag(4, ""));
  return out;
}

TEST(RichEdits, NoOpAndEchoKeepEveryFrame) {
  for (const std::string& source : fixtures()) {
    // PrintToString escapes the binary bytes; 40 of them are enough to tell the version and the
    // first frames apart.
    SCOPED_TRACE(::testing::PrintToString(source.substr(0, 40)));
    const Id3Tag tag = parsed(source);
    json::JsonValue report = build_rich_report(tag);
    json::JsonObject echo;
    // Each plain field goes back exactly as shown. Fields without a frame are sent as empty
    // strings, which must not create frames.
    for (const auto& [name, value] : report.get("fields")->as_object()) echo.insert(name, value);
    json::JsonObject values;
    // Only the fields in multiWritableFields may appear under __values. Any other name there is
    // refused, as the catalog case in WorkedExamples shows, so an echo of the whole "multiple"
    // object would fail. For version 3 the list is empty and so is __values.
    for (const json::JsonValue& f : report.get("multiWritableFields")->as_array())
      values.insert(f.as_string(), *report.get("multiple")->get(f.as_string()));
    echo.insert("__values", json::JsonValue(std::move(values)));
    echo.insert("__artwork", *report.get("artwork"));
    echo.insert("__lyrics", *report.get("lyrics"));
    echo.insert("__chapters", *report.get("chapters"));
    // The empty object and the full echo have to give the same result. The loop parses the output
    // again and compares frames, so a change in the amount of padding would not fail here.
    for (const json::JsonValue& edits : {json::JsonValue::object(), json::JsonValue(std::move(echo))}) {
      auto out = apply_rich_edits(tag, edits);
      ASSERT_TRUE(out) << out.error();
      Id3Tag back = parsed(*out);
      EXPECT_TRUE(id3_frames_identical(tag.frames, back.frames));
      EXPECT_EQ(back.version, tag.version);
      // Bytes 3 to 5 follow the "ID3" marker: major version, revision and header flags. The
      // rewritten header has revision and flags at zero.
      EXPECT_EQ(out->substr(3, 3), std::string(1, static_cast<char>(tag.version)) + "\0\0"s);
    }
  }
}

TEST(RichEdits, WorkedExamples) {
  // Catalog with two values in version 4.
  EXPECT_EQ(edited(tag(4, ""), R"({"__values":{},"catalog":"A"})"),
            tag(4, frame(4, "TXXX", "\x03" "CATALOGNUMBER\0A"s)));
  // A version 3 year goes to TYER and removes TDRC and TYER frames; UTF-16.
  EXPECT_EQ(edited(tag(3, frame(3, "TDRC", "\0" "2001"s) + frame(3, "TIT2", "\0t"s) + frame(3, "TYER", "\0" "1999"s)),
                   R"({"year":"2020"})"),
            tag(3, frame(3, "TIT2", "\0t"s) + frame(3, "TYER", "\x01\xFF\xFE" "2\0" "0\0" "2\0" "0\0"s)));
  // The comment edit replaces only the COMM with an empty description.
  EXPECT_EQ(edited(tag(4, frame(4, "COMM", "\0eng\0old"s) + frame(4, "COMM", "\0engnote\0n"s)), R"({"comment":"new"})"),
            tag(4, frame(4, "COMM", "\0engnote\0n"s) + frame(4, "COMM", "\x03" "eng\0new"s)));
  // Version 3 output is UTF-16 with a byte order mark, even for a plain "n" that replaces a
  // Latin-1 comment. Description and text each carry their own mark, so the empty description
  // takes four bytes: FF FE and a two-byte terminator.
  EXPECT_EQ(edited(tag(3, frame(3, "COMM", "\0eng\0old"s)), R"({"comment":"n"})"),
            tag(3, frame(3, "COMM", "\x01" "eng\xFF\xFE\0\0\xFF\xFEn\0"s)));
  // Title edits: trimmed values equal to the current one change nothing.
  const std::string titled = tag(4, frame(4, "TIT2", "\x03Song"s) + frame(4, "TPE1", "\x03" "A"s));
  // "  Song " is trimmed to "Song" before it is compared with the stored title. Being equal, it
  // leaves TIT2 in first place; a rewrite would have moved it behind TPE1, as the "New" case does.
  EXPECT_EQ(edited(titled, R"({"title":"  Song "})"), titled);
  // A title of nothing but a space is empty once trimmed, and an empty value removes the frame
  // instead of writing an empty one.
  EXPECT_EQ(edited(titled, R"({"title":" "})"), tag(4, frame(4, "TPE1", "\x03" "A"s)));
  EXPECT_EQ(edited(titled, R"({"title":"New"})"), tag(4, frame(4, "TPE1", "\x03" "A"s) + frame(4, "TIT2", "\x03New"s)));
  // __values replaces a plain edit of the same field.
  EXPECT_EQ(edited(titled, R"({"title":"X","__values":{"title":["P","Q"]}})"),
            tag(4, frame(4, "TPE1", "\x03" "A"s) + frame(4, "TIT2", "\x03P\0Q"s)));
  // catalog is stored in a user text named CATALOGNUMBER and is not among the fields that take a
  // list, so even a list with one value is refused in version 4.
  EXPECT_EQ(edited(tag(4, ""), R"({"__values":{"catalog":["A"]}})"),
            "error: catalog: multiple-value editing unavailable for this tag");
  // Custom texts: new, removed, unchanged.
  const std::string custom = tag(4, frame(4, "TXXX", "\x03K\0v"s) + frame(4, "TXXX", "\x03" "D\0x"s));
  // The three rules in one edit: an empty list removes K, a list equal to the stored one leaves D
  // untouched, and an unknown name adds N at the end. The two values of N are joined by a NUL, the
  // ID3v2.4 form for several values in one frame.
  EXPECT_EQ(edited(custom, R"({"__custom":{"K":[],"N":["a","b"],"D":["x"]}})"),
            tag(4, frame(4, "TXXX", "\x03" "D\0x"s) + frame(4, "TXXX", "\x03N\0a\0b"s)));
}

TEST(RichEdits, Pictures) {
  const std::string source = tag(4, frame(4, "APIC", "\0image/png\0\x03" "a\0"s + kPng) +
                                        frame(4, "APIC", "\0image/gif\0\x04\0zz"s));
  json::JsonValue report = build_rich_report(parsed(source));
  // The entries come straight from the report, so each one still matches a stored picture. The
  // expected frames therefore keep encoding byte 0; a picture encoded anew would have got byte 3,
  // as the added one does in the next case.
  json::JsonArray reversed = report.get("artwork")->as_array();
  std::reverse(reversed.begin(), reversed.end());
  json::JsonObject edits;
  edits.insert("__artwork", json::JsonValue(reversed));
  auto out = apply_rich_edits(parsed(source), json::JsonValue(edits));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, tag(4, frame(4, "APIC", "\0image/gif\0\x04\0zz"s) + frame(4, "APIC", "\0image/png\0\x03" "a\0"s + kPng)));

  const std::string added = R"({"__artwork":[{"mime":"image/png","type":3,"description":"B","data":")" +
                            base64::encode(kPng) + R"("}]})";
  // __artwork is the complete new list and not an addition. Neither stored picture is named in it,
  // so both disappear and the new one stands alone.
  EXPECT_EQ(edited(source, added), tag(4, frame(4, "APIC", "\x03image/png\0\x03" "B\0"s + kPng)));
  // In version 3 only the description becomes UTF-16, here a mark, "B" and a two-byte terminator.
  // The MIME type stays single-byte text with a single zero.
  EXPECT_EQ(edited(tag(3, ""), added), tag(3, frame(3, "APIC", "\x01image/png\0\x03\xFF\xFE" "B\0\0\0"s + kPng)));
  // "!" is not a base64 character, so the data cannot be decoded. The answer is an error for the
  // whole edit, not a tag with the picture left out.
  EXPECT_EQ(edited(source, R"({"__artwork":[{"mime":"image/png","type":3,"description":"B","data":"!"}]})"),
            "error: Invalid picture encoding");
  EXPECT_EQ(edited(source, R"({"__artwork":[]})"), tag(4, ""));
}

TEST(RichEdits, ChapterPaddingAndSizeLimit) {
  const std::string chapters = tag(4, frame(4, "USLT", "\x03" "eng\0la"s) + chap(4, "c1", 0) + std::string(100, '\0'));
  // An empty list removes the USLT frame. The chapter was not mentioned and must come through byte
  // for byte.
  auto out = apply_rich_edits(parsed(chapters), parse_json(R"({"__lyrics":[]})"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->size(), chapters.size());
  // The removed frame took 17 bytes: a 10-byte header and a body of 7 (encoding, "eng",
  // terminator, "la"). They become padding, 100 + 17, so the tag keeps its size and audio behind
  // it would not have to move.
  EXPECT_EQ(*out, tag(4, chap(4, "c1", 0) + std::string(100 + 17, '\0')));

  // A frames area of exactly 16 MiB is written; one byte more is refused.
  const std::size_t overhead = 10 + 3;  // frame header, encoding, "K", terminator
  // The frame comes to 10 + 3 + (16777216 - 13) = 16777216 bytes, exactly the limit.
  const std::string fill(16777216 - overhead, 'x');
  Id3Tag big;
  big.version = 4;
  // The tag is filled in by hand instead of parsed. Size 0 means there is no old frames area whose
  // length could be kept, so the output holds the frame and no padding.
  big.size = 0;
  Id3Frame f;
  f.id = "TXXX";
  // raw holds the whole frame, its 10-byte header included, so its length is what counts towards
  // the limit.
  f.raw = frame(4, "TXXX", "\x03K\0"s + fill);
  big.frames.push_back(f);
  auto exact = apply_rich_edits(big, json::JsonValue::object());
  ASSERT_TRUE(exact) << exact.error();
  // 16777216 + 10: the tag header is not counted in the limit.
  EXPECT_EQ(exact->size(), 16777226u);
  big.frames[0].raw = frame(4, "TXXX", "\x03K\0"s + fill + "x");
  auto over = apply_rich_edits(big, json::JsonValue::object());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Rewritten tag exceeds 16 MiB");
}

// An edit with several faults has to give the same answer each time. Rows with two faults fix the
// order: an unknown field name comes before a bad __custom, __custom before __artwork, a flagged
// field frame before __artwork, and __lyrics before __chapters. Moving a check in apply_rich_edits
// can change these answers even when each check still works.
TEST(RichEdits, FirstFailureOrder) {
  // TPE2 and one user text are flagged. That user text is named BARCODE, yet it also blocks an
  // edit of catalog and of any custom name, as the v4 rows below show.
  const std::string v4 = tag(4, frame(4, "TIT2", "\x03t"s) + frame(4, "TPE2", "\x03x"s, 0, 0x40) +
                                    frame(4, "TXXX", "\x03" "BARCODE\0b"s, 0, 0x40));
  const std::string v3 = tag(3, frame(3, "TIT2", "\0t"s));
  // tag points at v3 or v4 above, which outlive the table. error leaves out the "error: " prefix
  // that the loop adds.
  struct Case {
    const std::string* tag;
    std::string edits;
    const char* error;
  };
  const Case cases[] = {
      {&v3, R"({"titel":"x","__custom":5})", "Unknown metadata field: titel"},
      {&v3, R"({"title":5})", "Metadata fields must be strings"},
      {&v3, R"({"title":"a\u0000b"})", "Invalid metadata text"},
      {&v3, R"({"__values":[]})", "__values must be an object"},
      {&v3, R"({"__values":{"artist":"x"}})", "Values must be an array"},
      {&v3, R"({"__values":{"artist":["x"]}})", "artist: multiple-value editing unavailable for this tag"},
      {&v3, R"({"__custom":[],"__artwork":5})", "__custom must be an object"},
      {&v3, R"({"__custom":{" x":["a"]}})",
       "Custom names must contain 1\u2013128 characters without surrounding spaces or control characters"},
      {&v3, R"({"__custom":{"Barcode":["a"]}})", "Use the dedicated field for catalog/barcode"},
      {&v3, R"({"__custom":{"k":[""]}})", "Each value must contain 1\u20134096 characters and no NUL"},
      {&v3, R"({"__custom":{"k":["a","b"]}})",
       "ID3v2.3 custom fields support one value; explicit conversion is required for lists"},
      {&v4, R"({"__custom":{"k":["a"]}})", "Opaque/flagged user text prevents custom editing; original preserved"},
      {&v4, R"({"albumArtist":"y","__artwork":5})", "Flagged TPE2 cannot be edited"},
      {&v4, R"({"catalog":"y"})", "Flagged CATALOGNUMBER cannot be edited"},
      {&v3, R"({"__artwork":5})", "Artwork must be an array"},
      {&v3, R"({"__lyrics":5,"__chapters":5})", "__lyrics must be an array"},
      {&v3, R"({"__lyrics":[],"__chapterRepair":{}})", "Chapter repair requires its complete approved target"},
      {&v3, R"({"__chapters":5})", "__chapters must be an array"},
      {&v3, R"({"__chapterRepair":5,"__chapters":[]})", "Chapter repair must be an object"},
      {&v3, R"({"__artwork":[{"mime":5}]})", "Picture MIME required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edits);
    EXPECT_EQ(edited(*c.tag, c.edits), "error: " + std::string(c.error));
  }
  // Builds {"0":["a"],...,"128":["a"]}. Each entry would be accepted alone, so the count of 129 is
  // the one fault.
  std::string many = "{";
  for (int i = 0; i < 129; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\":[\"a\"]";
  EXPECT_EQ(edited(v3, R"({"__custom":)" + many + "}}"), "error: At most 128 custom edits are supported");
  // An empty object is itself a fault, as it has no MIME type. The expected answer is still the
  // count, so the list length has to be checked before any entry is read.
  std::string pictures = "[";
  for (int i = 0; i < 65; ++i) pictures += i ? ",{}" : "{}";
  EXPECT_EQ(edited(v3, R"({"__artwork":)" + pictures + "]}"), "error: At most 64 pictures are supported");
}

TEST(RichEdits, EchoedCustomValuesAreNotTruncated) {
  // The report shows 64 of 70 values; sending them back with another change
  // must not cut the stored list.
  std::string values;
  // Gives v0 to v69 with a NUL between neighbours and none at the ends, since a trailing NUL could
  // read as one more value.
  for (int i = 0; i < 70; ++i) values += (i ? "\0"s : ""s) + "v" + std::to_string(i);
  const std::string source = tag(4, frame(4, "TXXX", "\x03Long\0"s + values) + frame(4, "TIT2", "\x03t"s));
  json::JsonValue report = build_rich_report(parsed(source));
  json::JsonObject custom;
  // These are 64 values against 70 stored. Compared with the full stored list they would look like
  // a change, and writing them would lose v64 to v69.
  custom.insert("Long", *report.get("custom")->as_array()[0].get("values"));
  json::JsonObject edits;
  edits.insert("__custom", json::JsonValue(std::move(custom)));
  // A real change beside the echo makes sure the tag is rewritten and the Long frame passes
  // through that rewrite.
  edits.insert("title", json::JsonValue("new"));
  auto out = apply_rich_edits(parsed(source), json::JsonValue(std::move(edits)));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, tag(4, frame(4, "TXXX", "\x03Long\0"s + values) + frame(4, "TIT2", "\x03new"s)));
}

TEST(RichEdits, EchoOfUnwritableShownTextChangesNothing) {
  // Stored texts the report shows as they are but that could not be sent as
  // new text: a comment holding a NUL and a title over 64 KiB. Echoed beside
  // a real change they stay as stored.
  const std::string long_title(65537, 't');
  // The comment text itself is "a", NUL, "b": the first NUL after "eng" ends the empty
  // description, the second belongs to the text.
  const std::string comm = frame(4, "COMM", "\x03" "eng\0a\0b"s);
  const std::string tit2 = frame(4, "TIT2", "\x03"s + long_title);
  const std::string source = tag(4, comm + tit2 + frame(4, "TPE1", "\x03old"s));
  json::JsonValue report = build_rich_report(parsed(source));
  // Both values must be shown uncut. If the report shortened them, the echo below would no longer
  // test an equal value.
  ASSERT_EQ(report.get("fields")->get("comment")->as_string(), "a\0b"s);
  ASSERT_EQ(report.get("fields")->get("title")->as_string(), long_title);
  json::JsonObject edits;
  edits.insert("comment", *report.get("fields")->get("comment"));
  edits.insert("title", *report.get("fields")->get("title"));
  edits.insert("artist", json::JsonValue("new"));
  auto out = apply_rich_edits(parsed(source), json::JsonValue(std::move(edits)));
  ASSERT_TRUE(out) << out.error();
  // comm and tit2 stand as the very same bytes, so the check on new text must be skipped for
  // values equal to the shown ones.
  EXPECT_EQ(*out, tag(4, comm + tit2 + frame(4, "TPE1", "\x03new"s)));
  // The same texts sent as changes are still refused.
  for (const std::string& text : {"a\0c"s, long_title + "t"}) {
    json::JsonObject change;
    // The length picks the field: "a\0c" has 3 bytes and goes to comment, the title with 65538
    // bytes goes to title.
    change.insert(text.size() > 3 ? "title" : "comment", json::JsonValue(text));
    auto refused = apply_rich_edits(parsed(source), json::JsonValue(std::move(change)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid metadata text");
  }
}

TEST(RichEdits, EveryUndescribedCommentShownAndReplaced) {
  // Two comments without a description in two languages, and one with.
  const std::string eng = frame(4, "COMM", "\x03" "eng\0first"s);
  const std::string note = frame(4, "COMM", "\x03" "engnote\0kept"s);
  const std::string deu = frame(4, "COMM", "\0deu\0zweite"s);
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    // substr(10) drops the version 4 frame header and frame() puts on one for the version under
    // test. The body keeps its encoding byte, so the version 3 tag also has comments marked 3, and
    // they are expected to be read.
    const std::string eng_v = frame(version, "COMM", eng.substr(10));
    const std::string note_v = frame(version, "COMM", note.substr(10));
    const std::string deu_v = frame(version, "COMM", deu.substr(10));
    const std::string source = tag(version, eng_v + note_v + deu_v);
    json::JsonValue report = build_rich_report(parsed(source));
    EXPECT_EQ(json::serialize(*report.get("multiple")->get("comment")), R"(["first","zweite"])");
    EXPECT_EQ(report.get("fields")->get("comment")->as_string(), "first");
    EXPECT_EQ(json::serialize(*report.get("warnings")), R"(["comment: 2 values; changing this field replaces them"])");
    // Echoing the shown comment keeps both; a new one replaces both.
    EXPECT_EQ(edited(source, R"({"comment":"first"})"), source);
    const std::string want_new = version == 4 ? "\x03" "eng\0edited"s : "\x01" "eng\xFF\xFE\0\0\xFF\xFE" "e\0d\0i\0t\0e\0d\0"s;
    // Both undescribed comments go, whatever their language, and one new comment takes their place
    // at the end. The described one stays.
    EXPECT_EQ(edited(source, R"({"comment":"edited"})"), tag(version, note_v + frame(version, "COMM", want_new)));
  }
  // Described comments only: no value, and each says why.
  json::JsonValue described = build_rich_report(parsed(tag(4, note + note)));
  EXPECT_EQ(json::serialize(*described.get("multiple")->get("comment")), "[]");
  EXPECT_EQ(json::serialize(*described.get("warnings")),
            R"(["COMM: Unavailable comment; preserved","COMM: Unavailable comment; preserved"])");
}

TEST(RichEdits, PictureFaultAnsweredBeforeTheAreaCap) {
  // A kept 6 MiB picture listed twice and a new 5 MiB one pass the 16 MiB
  // frames area; a later entry's own fault is still the answer.
  const std::string apic = frame(4, "APIC", "\0image/png\0\x03\0"s + std::string(6 << 20, 'x'));
  const std::string source = tag(4, apic);
  json::JsonValue report = build_rich_report(parsed(source));
  const json::JsonValue& kept = report.get("artwork")->as_array().at(0);
  const json::JsonValue added = parse_json(R"({"mime":"image/png","type":3,"description":"","data":")" +
                                           base64::encode(kPng + std::string(5 << 20, 'y')) + R"("})");
  json::JsonArray pictures{kept, kept, added};
  struct Case {
    json::JsonValue last;
    const char* error;
  };
  // In the first two rows and the last one the fourth entry has a fault of its own, which wins
  // over the size. In the third row it is a valid kept picture, so the size is reported. The last
  // row shows that a sourceIndex alone does not make an entry a kept picture; the other members
  // are required too.
  const Case cases[] = {
      {parse_json(R"({"type":3,"description":"","data":""})"), "Picture MIME required"},
      {parse_json(R"({"mime":"image/png","type":300,"description":"","data":""})"), "Invalid picture type"},
      {kept, "Rewritten tag exceeds 16 MiB"},
      {parse_json(R"({"sourceIndex":0})"), "Picture MIME required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    json::JsonArray list = pictures;
    list.push_back(c.last);
    json::JsonObject edits;
    edits.insert("__artwork", json::JsonValue(std::move(list)));
    auto out = apply_rich_edits(parsed(source), json::JsonValue(std::move(edits)));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }
  // Two copies fit and are written as stored.
  json::JsonObject two;
  // The same stored picture may be listed twice. Both copies are the original frame, so the
  // source's one APIC becomes two.
  two.insert("__artwork", json::JsonValue(json::JsonArray{kept, kept}));
  auto out = apply_rich_edits(parsed(source), json::JsonValue(std::move(two)));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, tag(4, apic + apic));
}

class MutagenRichEdits : public MutagenTest {};

TEST_F(MutagenRichEdits, RebuiltTagsReadBack) {
  // The script uses m, json and path without defining them, so python() has to provide them.
  // mutagen gives synchronized lyrics as (text, time) pairs; the script turns them round to match
  // the order in want.
  const std::string read = R"(
tags = m.ID3(path)
import base64
out = {'title': [str(t) for t in tags['TIT2'].text], 'custom': {t.desc: list(t.text) for t in tags.getall('TXXX')},
       'uslt': [[f.lang, f.desc, f.text] for f in tags.getall('USLT')],
       'sylt': [[f.lang, f.desc, f.format, f.type, [[t, s] for (s, t) in f.text]] for f in tags.getall('SYLT')],
       'apic': [[p.mime, int(p.type), p.desc, base64.b64encode(p.data).decode()] for p in tags.getall('APIC')],
       'chap': [[c.element_id, c.start_time, c.end_time, str(c.sub_frames.get('TIT2', ''))] for c in tags.getall('CHAP')],
       'ctoc': [[c.element_id, list(c.child_element_ids)] for c in tags.getall('CTOC')]}
print(json.dumps(out))
)";
  const std::string edits =
      R"({"title":"Neu \u00e9","__custom":{"K":["v"]},"__artwork":[{"mime":"image/png","type":3,"description":"C \u00fc","data":")" +
      base64::encode(kPng) +
      R"("}],"__lyrics":[{"kind":"plain","language":"deu","description":"V","text":"Zeile \u00e4"},)"
      R"({"kind":"synchronized","language":"eng","description":"S","timestampFormat":2,"contentType":1,)"
      R"("cues":[{"time":5,"text":"a"},{"time":900,"text":"b \u00f6"}]}],)"
      R"("__chapters":[{"kind":"chapter","elementId":"c1","startTime":0,"endTime":500,"startOffset":null,)"
      R"("endOffset":null,"title":"Eins","titlePresent":true,"extraFrames":""},)"
      R"({"kind":"chapter","elementId":"c2","startTime":500,"endTime":900,"startOffset":null,)"
      R"("endOffset":null,"title":"Zwei","titlePresent":true,"extraFrames":""},)"
      R"({"kind":"toc","elementId":"t","topLevel":true,"ordered":true,"children":["c1","c2"],)"
      R"("title":"","titlePresent":false,"extraFrames":""}]})";
  const std::string want =
      R"({"title":["Neu \u00e9"],"custom":{"K":["v"]},"uslt":[["deu","V","Zeile \u00e4"]],)"
      R"("sylt":[["eng","S",2,1,[[5,"a"],[900,"b \u00f6"]]]],"apic":[["image/png",3,"C \u00fc",")" +
      base64::encode(kPng) + R"("]],"chap":[["c1",0,500,"Eins"],["c2",500,900,"Zwei"]],"ctoc":[["t",["c1","c2"]]]})";
  // Both versions share the same expectation although their text encodings differ, so the reader
  // has to get the same letters from either.
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    auto out = apply_rich_edits(parsed(tag(version, frame(version, "TIT2", "\0old"s))), parse_json(edits));
    ASSERT_TRUE(out) << out.error();
    const std::filesystem::path path = file("e" + std::to_string(version) + ".mp3");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it. The 16 extra bytes put something other than a tag behind the tag.
    std::ofstream(path, std::ios::binary) << *out << std::string(16, '\x55');
    // Both sides are parsed and serialized again, so spacing and escape style in Python's output
    // do not matter.
    EXPECT_EQ(json::serialize(parse_json(python(read, path))), json::serialize(parse_json(want)));
  }
}

}  // namespace
}  // namespace olnar::brelwick
