/*
 * Tests how ID3 CHAP and CTOC frames become JSON records, and how a set of such records is judged
 * as a graph. Small builders assemble raw frame bodies, which go either straight to
 * parse_chapter_frame or, wrapped in a tag, to inspect_chapters. The graph tests skip the bytes
 * and hand JSON records to validate_chapter_graph. Errors are compared by exact text, so rewording
 * a message breaks these tests, and rows with two defects pin which check runs first. The last
 * test has mutagen write tags and compares the records with what mutagen reads back.
 */
#include "tools/olnar-brelwick/src/chapters/chapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64/base64.h"
#include "tests/tools/olnar-brelwick/id3model/tag_bytes.h"

namespace olnar::brelwick {
namespace {

using namespace std::string_literals;
using namespace testing_id3;

// Lays out the ID, its NUL terminator, four big-endian 32-bit numbers and then the embedded frames
// unchanged. With a one-byte ID the fixed part is 2 + 16 = 18 bytes, so a cut at 17 loses just the
// last offset byte.
std::string chap_body(std::string_view id, std::uint32_t start, std::uint32_t end,
                      std::uint32_t start_offset, std::uint32_t end_offset,
                      std::string_view embedded = {}) {
  return std::string(id) + '\0' + be32(start) + be32(end) + be32(start_offset) + be32(end_offset) +
         std::string(embedded);
}

// The count byte is taken from the list, so it agrees with the IDs that follow; rows that need a
// missing count or child write or cut the bytes themselves. A list of 256 would wrap to a count of
// 0.
std::string ctoc_body(std::string_view id, std::uint8_t flags,
                      std::initializer_list<std::string_view> children,
                      std::string_view embedded = {}) {
  std::string out = std::string(id) + '\0' + static_cast<char>(flags) +
                    static_cast<char>(children.size());
  for (std::string_view c : children) out += std::string(c) + '\0';
  return out + std::string(embedded);
}

// Folds both outcomes into one string, so a row can check a record or an error with a single
// comparison.
std::string parse_text(int version, std::string_view id, std::string_view body,
                       std::uint8_t status = 0) {
  // The frame is filled by hand instead of being scanned from a tag, so the status byte has to be
  // set twice: in the raw bytes and in status_flags.
  Id3Frame f;
  f.id = std::string(id);
  f.raw = frame(version, id, body, status);
  f.status_flags = status;
  // The 7 is a source index picked for the tests; the golden records expect it back as
  // sourceIndex.
  auto r = parse_chapter_frame(f, 7, static_cast<std::uint8_t>(version));
  return r ? json::serialize(*r) : "error: " + r.error();
}

TEST(ChapterFrames, GoldenRecords) {
  const std::string title = frame(4, "TIT2", "\x03Intro"s);
  const std::string link = frame(4, "WXXX", "\0\0http://x"s);
  // Offset 0xFFFFFFFF reads as null, while 0xFFFFFFFE, one less, stays the number 4294967294. The
  // TIT2 text moves into title, and the WXXX frame is kept whole, header included, as base64.
  // Comparing the full text also fixes the order of the members.
  EXPECT_EQ(parse_text(4, "CHAP", chap_body("ch1", 0, 5000, 0xFFFFFFFF, 0xFFFFFFFE, title + link)),
            R"({"sourceIndex":7,"readOnly":false,"elementId":"ch1","kind":"chapter","startTime":0,)"
            R"("endTime":5000,"startOffset":null,"endOffset":4294967294,"title":"Intro",)"
            R"("titlePresent":true,"extraFrames":")" + base64::encode(link) + R"("})");
  // Flags 3 sets both bits: 2 gives topLevel and 1 gives ordered. With no TIT2 embedded, title is
  // still an empty string, so titlePresent is what tells a missing title from an empty one.
  EXPECT_EQ(parse_text(4, "CTOC", ctoc_body("toc", 3, {"ch1", "ch2"})),
            R"({"sourceIndex":7,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,)"
            R"("ordered":true,"children":["ch1","ch2"],"title":"","titlePresent":false,)"
            R"("extraFrames":""})");
  // The CHAP body ends right after its ID. The record is still listed, read-only and without an
  // elementId, and it alone makes the whole report not writable. Its sourceIndex is 1 because the
  // TIT2 before it counts as frame 0.
  Id3Tag t = parsed(tag(4, frame(4, "TIT2", "\x03x"s) + frame(4, "CHAP", "c\0"s)));
  EXPECT_EQ(json::serialize(inspect_chapters(t)),
            R"({"records":[{"sourceIndex":1,"kind":"chapter","readOnly":true,)"
            R"("reason":"Truncated chapter timing/offsets"}],"writable":false,"limited":false,)"
            R"("recordCount":1,"reason":"Opaque chapter identities prevent graph editing"})");
}

TEST(ChapterFrames, ParseCases) {
  struct Case {
    int version;
    const char* id;
    std::string body;
    std::string want;  // a record member as JSON text, or "error: <message>"
    // Null compares the whole output of parse_text, as the error rows do; otherwise just this
    // member of the record is compared.
    const char* member = nullptr;
  };
  // Encoding byte 3 is UTF-8, which belongs to ID3v2.4. The version 3 row must refuse this title,
  // while the version 4 row with the same text yields Hi.
  const std::string v3_utf8_title = frame(3, "TIT2", "\x03Hi"s);
  // Several rows sit on a limit: an end equal to the start (10, 10) passes and 9 is refused, and a
  // 255-byte ID is accepted. The ID byte E9 is Latin-1 and comes out as UTF-8 C3 A9. A TIT2
  // holding just its encoding byte counts as a present, empty title. Zero bytes after the last
  // subframe are no error and stay in extraFrames.
  const Case cases[] = {
      {3, "CHAP", chap_body("a", 10, 10, 0, 0), "10", "endTime"},
      {3, "CHAP", chap_body("a", 10, 9, 0, 0), "error: Chapter end precedes its start"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0).substr(0, 17), "error: Truncated chapter timing/offsets"},
      {3, "CHAP", "abc", "error: Unterminated chapter ID"},
      {3, "CHAP", chap_body("", 0, 0, 0, 0), "error: Chapter IDs need 1\u2013255 non-NUL bytes"},
      {3, "CHAP", chap_body("\xE9", 0, 0, 0, 0), "\"\xC3\xA9\"", "elementId"},
      {3, "CHAP", chap_body(std::string(255, 'x'), 0, 0, 0, 0), "0", "startTime"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TIT2", "\x00"s)), "true", "titlePresent"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TIT2", "\x00"s)), "\"\"", "title"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0), "false", "titlePresent"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0), "\"\"", "extraFrames"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, v3_utf8_title), "error: Invalid chapter title encoding"},
      {4, "CHAP", chap_body("a", 0, 0, 0, 0, frame(4, "TIT2", "\x03Hi"s)), "\"Hi\"", "title"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TIT2", "\x01\xFF\xFEH\0i\0\0\0"s)), "\"Hi\"",
       "title"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TIT2", "\x01H\0"s)),
       "error: UTF-16 ID3 text requires a BOM"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TIT2", "\x00x"s) + "\0\0\0"s),
       "\"" + base64::encode("\0\0\0"s) + "\"", "extraFrames"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TIT2", "\0x"s) + frame(3, "TIT2", "\0y"s)),
       "error: Multiple/flagged chapter titles require explicit resolution"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TIT2", "\0x"s, 0x40)),
       "error: Multiple/flagged chapter titles require explicit resolution"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "CHAP", "x")),
       "error: Nested chapter frames require explicit structural review"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TiT2", "x")), "error: Invalid chapter subframe ID"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TIT2", "")), "error: Invalid chapter subframe extent"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, frame(3, "TIT2", "\0x").substr(0, 11)),
       "error: Invalid chapter subframe extent"},
      {3, "CHAP", chap_body("a", 0, 0, 0, 0, "TIT2\0\0"s), "error: Truncated/over-limit chapter subframes"},
      {4, "CHAP", chap_body("a", 0, 0, 0, 0, "TIT2\0\0\0\x80\0\0x"s), "error: Invalid ID3 syncsafe size"},
      {3, "CTOC", ctoc_body("t", 3, {"a"}), "true", "ordered"},
      {3, "CTOC", ctoc_body("t", 2, {"a"}), "false", "ordered"},
      {3, "CTOC", ctoc_body("t", 4, {"a"}), "error: Invalid TOC flags or child count"},
      {3, "CTOC", ctoc_body("t", 0, {}), "error: Invalid TOC flags or child count"},
      {3, "CTOC", "t\0\0"s, "error: Invalid TOC flags or child count"},
      {3, "CTOC", ctoc_body("t", 0, {"a"}).substr(0, 5), "error: Unterminated chapter ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.body));
    std::string got = parse_text(c.version, c.id, c.body);
    // Error rows stop here, since their text is not JSON and could not be parsed below.
    if (c.member == nullptr) {
      EXPECT_EQ(got, c.want);
      continue;
    }
    json::JsonValue record = parse_json(got);
    const json::JsonValue* member = record.get(c.member);
    // The assertion ends the test on a missing member, before the pointer is dereferenced.
    ASSERT_NE(member, nullptr) << got;
    EXPECT_EQ(json::serialize(*member), c.want);
  }
  // The table has no column for the status byte of the outer frame, so this case stands apart. The
  // 0x40 row above flags the embedded title instead.
  EXPECT_EQ(parse_text(3, "CHAP", chap_body("a", 0, 0, 0, 0), 0x40),
            "error: Flagged chapter frames remain protected");

  // 256 subframes are read; a 257th is refused.
  std::string many;
  for (int i = 0; i < 256; ++i) many += frame(3, "TXXX", "\0x"s);
  // A record starts with a brace, so looking at the first six characters is enough to tell success
  // from failure without spelling out 256 subframes.
  EXPECT_NE(parse_text(3, "CHAP", chap_body("a", 0, 0, 0, 0, many)).substr(0, 6), "error:");
  EXPECT_EQ(parse_text(3, "CHAP", chap_body("a", 0, 0, 0, 0, many + frame(3, "TXXX", "\0x"s))),
            "error: Truncated/over-limit chapter subframes");
}

TEST(ChapterFrames, InspectCountsAndLimits) {
  auto report_of = [](const std::string& frames) { return inspect_chapters(parsed(tag(3, frames))); };
  json::JsonValue empty = report_of("");
  EXPECT_EQ(json::serialize(empty),
            R"({"records":[],"writable":true,"limited":false,"recordCount":0,"reason":""})");

  // Two frames that are not chapters come first, so the first chapter must report sourceIndex 2,
  // its place among all frames of the tag.
  std::string frames = frame(3, "TIT2", "\0t"s) + frame(3, "TPE1", "\0a"s);
  for (int i = 0; i < 513; ++i)
    frames += frame(3, "CHAP", chap_body("c" + std::to_string(i), 0, 1, 0, 0));
  json::JsonValue limited = report_of(frames);
  // With 513 chapters the list is cut at 512, but recordCount still gives the full number. The
  // report is then not writable although reason stays empty, so a caller has to look at limited as
  // well.
  EXPECT_EQ(limited.get("records")->as_array().size(), 512u);
  EXPECT_EQ(limited.get("records")->as_array()[0].get("sourceIndex")->as_unsigned(), 2u);
  EXPECT_EQ(limited.get("recordCount")->as_unsigned(), 513u);
  EXPECT_TRUE(limited.get("limited")->as_bool());
  EXPECT_FALSE(limited.get("writable")->as_bool());
  EXPECT_EQ(limited.get("reason")->as_string(), "");
}

json::JsonValue chapter(std::string_view id) {
  return parse_json(R"({"elementId":")" + std::string(id) + R"(","kind":"chapter"})");
}
// Both children and top are raw JSON text, which lets rows supply wrong types, such as 5 for the
// children or a quoted "true" for topLevel.
json::JsonValue toc(std::string_view id, std::string children, std::string top = "false") {
  return parse_json(R"({"elementId":")" + std::string(id) + R"(","kind":"toc","topLevel":)" + top +
                    R"(,"children":)" + children + "}");
}

TEST(ChapterGraph, Table) {
  struct Case {
    std::vector<json::JsonValue> records;
    const char* error;  // null: accepted
  };
  // The 256 children are all the same ID, yet the row expects the count error, so the count must
  // be tested before repeated children.
  std::string many_children = "[";
  for (int i = 0; i < 256; ++i) many_children += std::string(i ? "," : "") + "\"a\"";
  many_children += "]";
  // A topLevel given as the string "true" does not count towards the limit of one top-level table.
  // Two tables may share a child, so the graph need not be a tree, but one table may not name a
  // child twice.
  const Case cases[] = {
      {{}, nullptr},
      {{chapter("a"), chapter("b")}, nullptr},
      {{chapter("a"), parse_json(R"({"kind":"chapter"})")},
       "Opaque chapter identities prevent graph editing"},
      {{parse_json(R"({"elementId":5})")}, "Opaque chapter identities prevent graph editing"},
      {{parse_json("[]")}, "Opaque chapter identities prevent graph editing"},
      {{chapter("a"), chapter("a")}, "Chapter and TOC IDs must be unique"},
      {{chapter(std::string(255, 'x'))}, nullptr},
      {{chapter(std::string(256, 'x'))}, "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {{chapter("a\u20ACb")}, "Chapter IDs must use Latin-1 bytes"},
      {{chapter("a\\u0000b")}, "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {{chapter("")}, "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {{toc("t", "[\"a\"]", "true"), toc("u", "[\"a\"]", "true"), chapter("a")},
       "Only one top-level TOC is allowed"},
      {{toc("t", "[\"a\"]", "\"true\""), toc("u", "[\"a\"]", "true"), chapter("a")}, nullptr},
      // Pass 1 over all records comes before any children check.
      {{toc("t", "[]"), chapter("a"), chapter("a")}, "Chapter and TOC IDs must be unique"},
      {{toc("t", "5")}, "TOC children must be an array"},
      {{parse_json(R"({"elementId":"t","kind":"toc"})")}, "TOC children must be an array"},
      {{toc("t", "[]")}, "Each TOC needs 1\u2013255 children"},
      {{toc("t", many_children), chapter("a")}, "Each TOC needs 1\u2013255 children"},
      {{toc("t", "[1]")}, "TOC children must be IDs"},
      {{toc("t", "[\"a\",\"a\"]"), chapter("a")}, "Repeated child or top-level TOC used as a child"},
      {{toc("t", "[\"a\"]", "true"), toc("u", "[\"t\"]"), chapter("a")},
       "Repeated child or top-level TOC used as a child"},
      {{toc("t", "[\"a\"]"), toc("u", "[\"a\"]"), chapter("a")}, nullptr},
      {{toc("t", "[\"x\"]")}, "TOC references a missing chapter/TOC"},
      {{toc("t", "[\"u\"]"), toc("u", "[\"t\"]")}, "TOC graph contains a cycle"},
      {{toc("t", "[\"t\"]")}, "TOC graph contains a cycle"},
      // A chapter that carries children is no table.
      {{parse_json(R"({"elementId":"c","kind":"chapter","children":["c"]})")}, nullptr},
  };
  for (const Case& c : cases) {
    json::JsonArray records(c.records.begin(), c.records.end());
    SCOPED_TRACE(json::serialize(json::JsonValue(records)));
    auto r = validate_chapter_graph(records);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(ChapterGraph, LongChainsWithoutRecursion) {
  // 511 tables in a chain ending at one chapter; then the same chain closed
  // into a ring of 512 tables.
  json::JsonArray chain;
  // Table t510 is the last and names the chapter c, which brings the array to 512 records, as many
  // as a report lists at most.
  for (int i = 0; i < 511; ++i)
    chain.push_back(toc("t" + std::to_string(i), "[\"" + (i == 510 ? "c"s : "t" + std::to_string(i + 1)) + "\"]"));
  chain.push_back(chapter("c"));
  EXPECT_TRUE(validate_chapter_graph(chain));

  json::JsonArray ring;
  // For i = 511 the child is (511 + 1) % 512 = 0, which leads back to t0. Every child exists and
  // no table is top-level, so the cycle is the one error to find.
  for (int i = 0; i < 512; ++i)
    ring.push_back(toc("t" + std::to_string(i), "[\"t" + std::to_string((i + 1) % 512) + "\"]"));
  auto r = validate_chapter_graph(ring);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TOC graph contains a cycle");
}

TEST(ChapterIds, Latin1) {
  EXPECT_EQ(encode_latin1(""), "");
  EXPECT_EQ(encode_latin1("a\xC3\xA9\xC3\xBF"), "a\xE9\xFF");
  // C4 80 is U+0100, the first code point above Latin-1, so there is no single byte for it.
  EXPECT_EQ(encode_latin1("\xC4\x80"), std::nullopt);
  // These 255 characters take 510 bytes in UTF-8 and are still accepted, because the length limit
  // applies to the Latin-1 result. One more character makes 256 and fails.
  std::string e_acute_255;
  for (int i = 0; i < 255; ++i) e_acute_255 += "\xC3\xA9";
  EXPECT_EQ(check_chapter_id(e_acute_255), std::string(255, '\xE9'));
  auto too_long = check_chapter_id(e_acute_255 + "\xC3\xA9");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "Chapter IDs need 1\u2013255 non-NUL bytes");
}

// Chapters written by mutagen; times, offsets, titles and children must
// be what mutagen reads back.
class MutagenChapters : public MutagenTest {};

// VERSION is filled in by with_version before the script runs. Just ch0 has the start offset
// 0xFFFFFFFF; ch1, for example, runs from 1000 to 1999 with start offset 4096. Each chapter also
// carries a TXXX, so that something remains once the title is taken out.
const char* const kChapterScript = R"(
tags = m.ID3()
tags.add(m.TIT2(encoding=3, text=['Book']))
tags.add(m.CTOC(element_id='toc', flags=m.CTOCFlags.TOP_LEVEL | m.CTOCFlags.ORDERED,
                child_element_ids=['ch0', 'ch1', 'ch2'],
                sub_frames=[m.TIT2(encoding=3, text=['Contents'])]))
for i in range(3):
    tags.add(m.CHAP(element_id='ch%d' % i, start_time=i * 1000, end_time=i * 1000 + 999,
                    start_offset=0xFFFFFFFF if i == 0 else i * 4096, end_offset=0xFFFFFFFF,
                    sub_frames=[m.TIT2(encoding=1, text=['Part \u00e9 %d' % i]),
                                m.TXXX(encoding=3, desc='k', text=['v%d' % i])]))
tags.save(path, v2_version=VERSION)
)";

// The keys are spelled like the record members because the test looks them up by name. Offsets of
// 0xFFFFFFFF are printed as None to match the null in the records.
const char* const kReadBack = R"(
tags = m.ID3(path)
out = []
for f in tags.values():
    if f.FrameID == 'CHAP':
        t = f.sub_frames.get('TIT2')
        out.append({'elementId': f.element_id, 'startTime': f.start_time, 'endTime': f.end_time,
                    'startOffset': None if f.start_offset == 0xFFFFFFFF else f.start_offset,
                    'endOffset': None if f.end_offset == 0xFFFFFFFF else f.end_offset,
                    'title': str(t) if t else ''})
    elif f.FrameID == 'CTOC':
        t = f.sub_frames.get('TIT2')
        out.append({'elementId': f.element_id, 'topLevel': bool(f.flags & 2),
                    'ordered': bool(f.flags & 1), 'children': f.child_element_ids,
                    'title': str(t) if t else ''})
print(json.dumps(out))
)";

TEST_F(MutagenChapters, BothVersions) {
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    std::string bytes = write_tag("v" + std::to_string(version) + ".mp3", with_version(kChapterScript, version));
    Id3Tag t = parsed(bytes);
    json::JsonValue report = inspect_chapters(t);
    ASSERT_TRUE(report.get("writable")->as_bool()) << json::serialize(report);
    // The file name must be the same as in write_tag above, so that mutagen reads back the tag
    // just parsed.
    json::JsonValue want = parse_json(python(kReadBack, file("v" + std::to_string(version) + ".mp3")));
    const json::JsonArray& records = report.get("records")->as_array();
    // Entries are paired by position, so the sizes must agree before want is indexed.
    ASSERT_EQ(records.size(), want.as_array().size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Just the members that the script prints are compared here. Both sides are serialized
      // again, so a different escaping of the accented letter in the titles does not matter.
      for (const auto& [name, value] : want.as_array()[i].as_object()) {
        const json::JsonValue* got = records[i].get(name);
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(json::serialize(*got), json::serialize(value)) << name;
      }
      // The script gives a title to the table and to each chapter, so this holds for every record.
      EXPECT_TRUE(records[i].get("titlePresent")->as_bool());
      if (records[i].get("kind")->as_string() == "chapter") {
        // The TXXX subframe is kept whole in extraFrames.
        auto extra = base64::decode(records[i].get("extraFrames")->as_string());
        ASSERT_TRUE(extra);
        EXPECT_EQ(extra->substr(0, 4), "TXXX");
      }
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
