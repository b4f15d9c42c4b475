/*
 * Tests the editing, repair and relocation of chapter frames in ID3 tags. Source tags are built
 * from exact bytes, parsed, and handed to the edit functions together with JSON records like those
 * the tag report produces. Plain edits are compared as a short text that lists the dropped frames
 * and the new ones. Repairs run in two steps, first a plan and then an apply that must be given
 * the same records as the plan, and relocation is checked by parsing the changed bytes again.
 */
#include "tools/olnar-brelwick/src/chapters/chapter_edits.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/olnar-brelwick/id3model/tag_bytes.h"
#include "tools/olnar-brelwick/src/chapters/chapters.h"
#include "tools/olnar-brelwick/src/rich/edits.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace olnar::brelwick {
namespace {

using namespace std::string_literals;
using namespace testing_id3;

// Lays out a CHAP body: the ID with its NUL, then start time, end time, start offset and end
// offset, 16 bytes in all. One argument sets both offsets, and its default 0xFFFFFFFF is the value
// that the records show as null.
std::string chap_body(std::string_view id, std::uint32_t start, std::uint32_t end, std::uint32_t offset = 0xFFFFFFFF) {
  return std::string(id) + '\0' + be32(start) + be32(end) + be32(offset) + be32(offset);
}

// Turns an edit into one comparable text: "drop" with the indexes of the source frames to remove,
// then "|" and each new frame with its body, or "error: " and the message.
std::string outcome(const std::string& source, const std::string& chapters_json) {
  return describe(apply_chapter_edits(parsed(source), parse_json(chapters_json)));
}

// A record without sourceIndex describes a new chapter. The tests below derive their variants from
// this text by replacing one member.
const char* const kNewChapter =
    R"({"kind":"chapter","elementId":"ch9","startTime":0,"endTime":1000,"startOffset":null,"endOffset":null,)"
    R"("title":"Intro","titlePresent":true,"extraFrames":""})";

TEST(ChapterEdits, EncodedBodies) {
  // The end time 1000 is 0x3E8, hence 00 00 03 E8, and the null offsets become FF bytes. The title
  // subframe has size 6, the encoding byte and five letters.
  EXPECT_EQ(outcome(tag(4, ""), "["s + kNewChapter + "]"),
            "drop|CHAP:ch9\0\0\0\0\0\0\0\x03\xE8\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFFTIT2\0\0\0\x06\0\0\x03Intro"s);
  // In a version 3 tag the title subframe is UTF-16, so its size is 1 + 2 + 5 * 2 = 13, which is
  // 0x0D. The rest of the body is the same.
  EXPECT_EQ(outcome(tag(3, ""), "["s + kNewChapter + "]"),
            "drop|CHAP:ch9\0\0\0\0\0\0\0\x03\xE8\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFFTIT2\0\0\0\x0D\0\0\x01\xFF\xFEI\0n\0t\0r\0o\0"s);
}

TEST(ChapterEdits, Cases) {
  // The title frame takes index 0, so the chapters are 1 and 2: sourceIndex counts all frames of
  // the tag and not just the chapters. Chapter a has byte offsets and b has none, which the time
  // change rows depend on.
  const std::string indexed = tag(4, frame(4, "TIT2", "\x03t"s) + frame(4, "CHAP", chap_body("a", 10, 20, 1234)) +
                                         frame(4, "CHAP", chap_body("b", 20, 30)));
  // Matches the source chapter in every member, so sending it back unchanged is no edit. The same
  // goes for rec_b.
  const std::string rec_a =
      R"({"sourceIndex":1,"readOnly":false,"elementId":"a","kind":"chapter","startTime":10,"endTime":20,)"
      R"("startOffset":1234,"endOffset":1234,"title":"","titlePresent":false,"extraFrames":""})";
  const std::string rec_b =
      R"({"sourceIndex":2,"readOnly":false,"elementId":"b","kind":"chapter","startTime":20,"endTime":30,)"
      R"("startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""})";
  // Replaces the first occurrence in a copy, leaving the shared record as it was. The searched
  // text must occur: otherwise find returns npos and replace throws.
  auto with = [](std::string rec, std::string_view from, std::string_view to) {
    rec.replace(rec.find(from), from.size(), to);
    return rec;
  };
  const std::string empty = tag(4, "");
  struct Case {
    const std::string* tag;
    std::string list;
    std::string want;
  };
  // The list is the complete wanted state: unchanged records cost nothing, and a chapter that is
  // left out is dropped. An edited chapter is dropped and written anew. With rec_b given twice
  // both the ID and the index repeat, and the ID error is the one reported. Changing a start time
  // from 10 to 11 needs the start offset cleared, while the end offset 1234 may stay. The subframe
  // "A" fails as an encoding before the rule about new chapters is reached. Start and end may be
  // equal; 4294967296 is one past uint32.
  const Case cases[] = {
      {&indexed, "[" + rec_a + "," + rec_b + "]", "drop"},
      {&indexed, "[]", "drop 1 2"},
      {&indexed, "[" + rec_a + "]", "drop 2"},
      {&indexed, "[" + rec_a + "," + with(rec_b, R"("title":"")", R"("title":"B")") + "]",
       "error: A named chapter needs titlePresent"},
      {&indexed, "[" + rec_a + "," + with(with(rec_b, R"("title":"")", R"("title":"B")"), "\"titlePresent\":false", "\"titlePresent\":true") + "]",
       "drop 2|CHAP:" + chap_body("b", 20, 30) + "TIT2\0\0\0\x02\0\0\x03" "B"s},
      {&indexed, "[" + with(rec_a, "\"startTime\":10", "\"startTime\":11") + "]",
       "error: Changing an indexed chapter time requires explicitly clearing its byte offset"},
      {&indexed, "[" + with(with(rec_a, "\"startTime\":10", "\"startTime\":11"), "\"startOffset\":1234", "\"startOffset\":null") + "]",
       "drop 1 2|CHAP:a\0"s + be32(11) + be32(20) + be32(0xFFFFFFFF) + be32(1234)},
      {&indexed, "[" + rec_a + "," + rec_b + "," + rec_b + "]", "error: Chapter and TOC IDs must be unique"},
      {&indexed, "[" + rec_a + "," + with(with(rec_b, "\"elementId\":\"b\"", "\"elementId\":\"c\""), "\"sourceIndex\":2", "\"sourceIndex\":1") + "]",
       "error: Repeated chapter source index"},
      {&indexed, "[" + with(rec_a, "\"sourceIndex\":1", "\"sourceIndex\":1.0") + "]", "error: Invalid chapter source index"},
      {&indexed, "[" + with(rec_a, "\"sourceIndex\":1", "\"sourceIndex\":9") + "]", "error: Unknown chapter source index"},
      {&indexed, "[" + with(rec_a, "\"readOnly\":false", "\"readOnly\":true") + "]", "error: Unknown/protected chapter properties"},
      {&indexed, "[" + with(rec_a, "\"readOnly\":false", "\"readOnly\":false,\"reason\":\"x\"") + "]",
       "error: Unknown/protected chapter properties"},
      {&indexed, "[" + with(rec_a, "\"extraFrames\":\"\"", "\"extraFrames\":\"AAA=\"") + "]",
       "error: Original chapter kind and opaque subframes must be retained"},
      {&empty, "["s + with(kNewChapter, "\"extraFrames\":\"\"", "\"extraFrames\":\"AAA=\"") + "]",
       "error: New chapters cannot inject opaque subframes"},
      {&empty, "["s + with(kNewChapter, "\"extraFrames\":\"\"", "\"extraFrames\":\"A\"") + "]",
       "error: Invalid opaque chapter subframe encoding"},
      {&empty, "["s + with(kNewChapter, "\"startOffset\":null,", "") + "]",
       "error: Keep chapter byte offsets or explicitly clear them to use timestamps"},
      {&empty, "["s + with(kNewChapter, "\"startOffset\":null", "\"startOffset\":5000") + "]",
       "error: Keep chapter byte offsets or explicitly clear them to use timestamps"},
      {&empty, "["s + with(kNewChapter, "\"startTime\":0", "\"startTime\":4294967296") + "]",
       "error: Chapter startTime must be a uint32"},
      {&empty, "["s + with(kNewChapter, "\"endTime\":1000", "\"endTime\":0") + "]", "drop|CHAP:ch9\0"s + be32(0) + be32(0) +
                                                                                    be32(0xFFFFFFFF) + be32(0xFFFFFFFF) + "TIT2\0\0\0\x06\0\0\x03Intro"s},
      {&empty, "["s + with(kNewChapter, "\"startTime\":0", "\"startTime\":2000") + "]", "error: Chapter end precedes its start"},
      {&empty, "[5]", "error: Opaque chapter identities prevent graph editing"},
      {&empty, R"([{"elementId":"t","kind":"toc","topLevel":true,"ordered":true,"children":["x"]}])",
       "error: TOC references a missing chapter/TOC"},
      {&empty, "5", "error: __chapters must be an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(outcome(*c.tag, c.list), c.want);
  }
  std::string many = "[";
  // Every chapter gets its own ID, so the limit of 512 is what refuses the 513 records and not the
  // check for duplicates.
  for (int i = 0; i < 513; ++i) many += (i ? "," : "") + with(kNewChapter, "ch9", "c" + std::to_string(i));
  EXPECT_EQ(outcome(empty, many + "]"), "error: Chapter graph is protected or exceeds 512 records");
}

// The remove argument is raw JSON text holding source indexes, and it is inserted unquoted. The
// request repeats the reported records as its source, so that the apply step can tell whether the
// tag still matches what was reviewed.
std::string repair_request(const json::JsonValue& source, std::string remove, bool rebuild) {
  return R"({"source":)" + json::serialize(source) + R"(,"remove":)" + remove + R"(,"rebuildContents":)" +
         (rebuild ? "true" : "false") + R"(,"reviewed":true})";
}

TEST(ChapterRepair, DuplicatesAndFlaggedChapterEndToEnd) {
  // The frames have indexes 0 to 3. Removing 1 and 2 drops the second x and the flagged y, leaving
  // x at 300 and z at 0.
  const std::string source = tag(4, frame(4, "CHAP", chap_body("x", 300, 400)) + frame(4, "CHAP", chap_body("x", 100, 200)) +
                                        frame(4, "CHAP", chap_body("y", 200, 300), 0x40) +
                                        frame(4, "CHAP", chap_body("z", 0, 50)));
  const Id3Tag t = parsed(source);
  json::JsonValue report = build_rich_report(t);
  // The repeated ID and the flagged frame rule out ordinary edits, which is what the repair is
  // for.
  EXPECT_FALSE(report.get("chaptersWritable")->as_bool());
  // A reference into the report, which therefore has to stay alive for the rest of the test.
  const json::JsonValue& records = *report.get("chapters");

  auto plan = plan_chapter_repair(records.as_array(), parse_json("[1,2]"), true);
  ASSERT_TRUE(plan) << plan.error();
  // The edit carries the repair request and, next to it, the complete records from the plan. Both
  // must agree for the repair to be applied.
  const std::string edits = R"({"__chapterRepair":)" + repair_request(records, "[1,2]", true) +
                            R"(,"__chapters":)" + json::serialize(*plan->get("records")) + "}";
  auto out = apply_rich_edits(t, parse_json(edits));
  ASSERT_TRUE(out) << out.error();
  // Each removed CHAP frame is 10 + 18 = 28 bytes, so 56 bytes become free. The new contents frame
  // fits into them and padding takes up what is left.
  EXPECT_EQ(out->size(), source.size() + 0) << "never shrinks: padded to the old size";
  json::JsonValue after = build_rich_report(parsed(*out));
  EXPECT_TRUE(after.get("chaptersWritable")->as_bool()) << json::serialize(after);
  const json::JsonArray& kept = after.get("chapters")->as_array();
  // The two surviving chapters and the rebuilt table of contents, which comes last.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].get("elementId")->as_string(), "pallimer-contents-1");
  // Children follow the start times, z at 0 before x at 300, although x comes first in the file.
  EXPECT_EQ(json::serialize(*kept[2].get("children")), R"(["z","x"])");

  // The target must equal the plan.
  const std::string reordered = R"({"__chapterRepair":)" + repair_request(records, "[1,2]", true) + R"(,"__chapters":[]})";
  auto refused = apply_rich_edits(t, parse_json(reordered));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Chapter repair differs from the approved complete target");
}

// Renaming a member of the request removes the expected one and adds an unknown one. The error
// should point to what is now missing, so that the caller learns which part of the request to
// correct.
TEST(ChapterRepair, MisnamedMemberMeetsTheCheckOfTheMemberItReplaces) {
  const std::string source = tag(4, frame(4, "CHAP", chap_body("a", 0, 10)));
  // The report is a temporary that lives until the end of this statement, long enough to serialize
  // the records from it.
  const std::string records = json::serialize(*build_rich_report(parsed(source)).get("chapters"));
  struct Case {
    std::string request;
    const char* error;
  };
  // The last row has every required member and one extra, and gets the same general message as a
  // request without its approval.
  const Case cases[] = {
      {R"({"sourc":)" + records + R"(,"remove":[],"rebuildContents":false,"reviewed":true})",
       "Chapter repair source is incomplete or changed; review again"},
      {R"({"source":)" + records + R"(,"remove":[],"rebuild":false,"reviewed":true})", "Rebuild choice must be boolean"},
      {R"({"source":)" + records + R"(,"removals":[],"rebuildContents":false,"reviewed":true})",
       "Repair removals must be an array of at most 512 source ordinals"},
      {R"({"source":)" + records + R"(,"remove":[],"rebuildContents":false,"review":true})",
       "Chapter repair requires source/remove/rebuildContents and explicit reviewed approval"},
      {R"({"source":)" + records + R"(,"remove":[],"rebuildContents":false,"reviewed":true,"x":1})",
       "Chapter repair requires source/remove/rebuildContents and explicit reviewed approval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The target list equals the source records, so the request itself is the only thing that can
    // be refused.
    auto out = apply_rich_edits(parsed(source), parse_json(R"({"__chapterRepair":)" + c.request + R"(,"__chapters":)" +
                                                           records + "}"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }
  // Spelled right, the same request is the no-op repair.
  auto out = apply_rich_edits(parsed(source), parse_json(R"({"__chapterRepair":)" +
                                                         repair_request(parse_json(records), "[]", false) +
                                                         R"(,"__chapters":)" + records + "}"));
  ASSERT_TRUE(out) << out.error();
  // Removing nothing and rebuilding nothing must give back the same bytes, not merely an
  // equivalent tag.
  EXPECT_EQ(*out, source);
}

TEST(ChapterRepair, PlanCases) {
  // Start times run backwards, c0 at 1000 and c1 at 999, so a plan that forgot to sort would show
  // at once. The end time 2000 lies after every start.
  auto chapters = [](int n) {
    json::JsonArray out;
    for (int i = 0; i < n; ++i)
      out.push_back(parse_json(R"({"sourceIndex":)" + std::to_string(i) + R"(,"readOnly":false,"elementId":"c)" +
                               std::to_string(i) + R"(","kind":"chapter","startTime":)" + std::to_string(1000 - i) +
                               R"(,"endTime":2000})"));
    return out;
  };
  auto p300 = plan_chapter_repair(chapters(300), parse_json("[]"), true);
  ASSERT_TRUE(p300) << p300.error();
  const json::JsonArray& r = p300->get("records")->as_array();
  // 300 chapters need two contents pages, since a page holds at most 255 children: 255 + 45. A
  // root that lists both pages makes 300 + 2 + 1 = 303 records.
  ASSERT_EQ(r.size(), 303u);
  EXPECT_EQ(r[0].get("elementId")->as_string(), "c299") << "sorted by start time";
  EXPECT_EQ(r[300].get("children")->as_array().size(), 255u);
  EXPECT_EQ(r[301].get("children")->as_array().size(), 45u);
  EXPECT_EQ(json::serialize(r[302]),
            R"({"kind":"toc","elementId":"pallimer-contents-3","title":"Contents","titlePresent":true,)"
            R"("extraFrames":"","topLevel":true,"ordered":true,"children":["pallimer-contents-1","pallimer-contents-2"]})");
  // With several pages, the root is the top level entry and the pages hang below it.
  EXPECT_FALSE(r[300].get("topLevel")->as_bool());
  // 509 chapters with two pages and a root reach exactly 512 records; with 510 the total is 513
  // and the plan is refused.
  EXPECT_TRUE(plan_chapter_repair(chapters(509), parse_json("[]"), true));
  auto p510 = plan_chapter_repair(chapters(510), parse_json("[]"), true);
  ASSERT_FALSE(p510);
  EXPECT_EQ(p510.error(), "Rebuilt contents would exceed the 512-record limit");

  struct Case {
    std::string remove;
    bool rebuild;
    const char* error;
  };
  // The three chapters have ordinals 0 to 2. The value 2.0 is refused for its form, although the
  // ordinal 2 exists.
  const Case cases[] = {
      {"[0,0]", false, "Unknown or repeated repair removal ordinal"},
      {"[7]", false, "Unknown or repeated repair removal ordinal"},
      {"[2.0]", false, "Repair removals must be source ordinals"},
      {"5", false, "Repair removals must be an array of at most 512 source ordinals"},
  };
  for (const Case& c : cases) {
    auto p = plan_chapter_repair(chapters(3), parse_json(c.remove), c.rebuild);
    ASSERT_FALSE(p) << c.remove;
    EXPECT_EQ(p.error(), c.error);
  }
  json::JsonArray dup = chapters(2);
  // Both records now have the ID c0. With rebuilding requested, the message asks for a choice,
  // because a contents entry could not say which of the two it means; without it, the general
  // uniqueness error appears.
  dup[1].as_object().insert("elementId", json::JsonValue("c0"));
  EXPECT_EQ(plan_chapter_repair(dup, parse_json("[]"), true).error(),
            "Choose which duplicate chapter ID to retain before rebuilding contents");
  EXPECT_EQ(plan_chapter_repair(dup, parse_json("[]"), false).error(), "Chapter and TOC IDs must be unique");
  json::JsonArray taken = chapters(1);
  // An existing chapter occupies the first generated contents ID, so the plan has to move on to
  // the next free number.
  taken[0].as_object().insert("elementId", json::JsonValue("pallimer-contents-1"));
  EXPECT_EQ(plan_chapter_repair(taken, parse_json("[]"), true)->get("records")->as_array()[1].get("elementId")->as_string(),
            "pallimer-contents-2");
}

TEST(ChapterRelocation, Table) {
  struct Case {
    std::uint32_t offset;
    std::vector<DffSoundChunk> sound;
    // Each entry reads as a position, an old length and a new length. An offset at or beyond
    // position plus old length moves by new minus old; one before that end stays.
    std::vector<DffSpanChange> changes;
    // Signed and 64 bits wide, so that -1 cannot be confused with 0xFFFFFFFF.
    std::int64_t want;  // the new offset, or -1 with an error
    const char* error;
  };
  const std::vector<DffSoundChunk> chunk = {{1000, 5000}};
  // For the chunk {1000, 5000} offsets from 1012 to 1012 + 5000 = 6012 are accepted, both ends
  // included. The change {1990, 10, 20} ends at 2000 and moves the offset 2000 to 2010, while
  // {1991, 10, 20} ends at 2001 and leaves it. Changes are measured against the original offset:
  // in the last row both shrinks apply to 2000, giving 2000 - 1999 - 1 = 0. Adding 15 to
  // 0xFFFFFFF0 lands on 0xFFFFFFFF, which means "no offset", so it is refused. A source offset of
  // 0xFFFFFFFF is left alone even without any sound chunk.
  const Case cases[] = {
      {0xFFFFFFFF, {}, {}, 0xFFFFFFFF, nullptr},
      {0, {}, {}, -1, "DFF chapter byte offset lies outside sound payload"},
      {1012, chunk, {}, 1012, nullptr},
      {6012, chunk, {}, 6012, nullptr},
      {1011, chunk, {}, -1, "DFF chapter byte offset lies outside sound payload"},
      {6013, chunk, {}, -1, "DFF chapter byte offset lies outside sound payload"},
      {2000, chunk, {{100, 10, 110}}, 2100, nullptr},
      {2000, chunk, {{7000, 10, 110}}, 2000, nullptr},
      {2000, chunk, {{1990, 10, 20}}, 2010, nullptr},
      {2000, chunk, {{1991, 10, 20}}, 2000, nullptr},
      {2000, chunk, {{100, 1000, 0}}, 1000, nullptr},
      {2000, chunk, {{0, 1500, 0}, {1500, 0, 0}}, 500, nullptr},
      {0xFFFFFFF0, {{0, 0xFFFFFFFFull}}, {{0, 0, 15}}, -1, "Relocated chapter offset collides with ignore sentinel"},
      {0xFFFFFFF0, {{0, 0xFFFFFFFFull}}, {{0, 0, 16}}, -1, "DFF chapter offset overflows"},
      {0xFFFFFFF0, {{0, 0xFFFFFFFFull}}, {{0, 0, 17}}, -1, "DFF relocated offset exceeds bounds"},
      {2000, chunk, {{0, 1999, 0}, {1999, 1, 0}, {0, 0, 0}}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // A contents frame goes along to show that relocation accepts one beside the chapter.
    std::string bytes = tag(4, frame(4, "CHAP", chap_body("a", 0, 1, c.offset)) +
                                   frame(4, "CTOC", "t\0\x03\x01" "a\0"s));
    // The offsets are rewritten inside bytes itself, so the check below parses that same string
    // again.
    auto r = relocate_dff_chapters(bytes, c.sound, c.changes);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      auto back = inspect_chapters(parsed(bytes));
      const json::JsonValue& rec = back.get("records")->as_array()[0];
      EXPECT_EQ(json::serialize(*rec.get("startOffset")),
                c.want == 0xFFFFFFFF ? "null" : std::to_string(c.want));
      // Both offsets started out equal and must have moved by the same amount.
      EXPECT_EQ(json::serialize(*rec.get("startOffset")), json::serialize(*rec.get("endOffset")));
    }
  }
  // Overlapping shrinks could move an offset below zero: out of bounds too.
  std::string bytes = tag(4, frame(4, "CHAP", chap_body("a", 0, 1, 1500)));
  // Both changes end at 1500, so both apply to the offset: 1500 - 1500 - 1500 = -1500.
  auto r = relocate_dff_chapters(bytes, {{1000, 5000}}, {{0, 1500, 0}, {0, 1500, 0}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "DFF relocated offset exceeds bounds");
  // A flagged contents frame is refused as well, even though there is no chapter in the tag.
  std::string flagged = tag(4, frame(4, "CTOC", "t\0\x03\x01" "a\0"s, 0, 0x40));
  EXPECT_EQ(relocate_dff_chapters(flagged, {}, {}).error(), "Cannot relocate flagged chapter data");
  std::string unterminated = tag(4, frame(4, "CHAP", "abc"));
  EXPECT_EQ(relocate_dff_chapters(unterminated, {}, {}).error(), "Unterminated chapter ID");
  // The ID ends properly, but two bytes follow it where times and offsets need 16.
  std::string truncated = tag(4, frame(4, "CHAP", "a\0\0\0"s));
  EXPECT_EQ(relocate_dff_chapters(truncated, {}, {}).error(), "Cannot relocate truncated chapter data");
}

}  // namespace
}  // namespace olnar::brelwick
