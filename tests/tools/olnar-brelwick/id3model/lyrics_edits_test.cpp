/*
 * Applies JSON lists of lyric records to parsed ID3 tags and checks which frames would be dropped,
 * which would be added, and which requests are refused. Each test goes through outcome, which
 * parses the tag and the JSON, calls apply_lyrics_edits and flattens the result to text. A list
 * describes the wanted end state: a record with a sourceIndex refers to an existing frame, one
 * without is new, and an existing record left out is a removal. Frames that cannot be decoded must
 * be repeated unchanged in the list.
 */
#include "tools/olnar-brelwick/src/lyrics/lyrics_edits.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/olnar-brelwick/id3model/tag_bytes.h"
#include "tools/olnar-brelwick/src/lyrics/lyrics.h"

namespace olnar::brelwick {
namespace {

using namespace std::string_literals;
using namespace testing_id3;

// The text starts with drop and the ordinals of removed frames, followed by a bar, the id and the
// body of each new frame. A refusal reads as error: and its message, so both kinds of outcome fit
// one comparison.
std::string outcome(const std::string& source, const std::string& lyrics_json) {
  return describe(apply_lyrics_edits(parsed(source), parse_json(lyrics_json)));
}

TEST(LyricsEdits, BodiesOfNewRecords) {
  // Version 3 writes UTF-16: FF FE and two zeros are the empty description with its terminator,
  // then the text has its own byte order mark and no terminator.
  EXPECT_EQ(outcome(tag(3, ""), R"([{"kind":"plain","language":"XXX","description":"","text":"ab"}])"),
            "drop|USLT:\x01XXX\xFF\xFE\0\0\xFF\xFE" "a\0b\0"s);
  // Version 4 writes UTF-8, encoding byte 03. After the language come format 2, content type 1, an
  // empty description, then the cue text with its terminator and 1000 as the four bytes 00 00 03
  // E8.
  EXPECT_EQ(outcome(tag(4, ""), R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,)"
                                R"("contentType":1,"cues":[{"time":1000,"text":"a"}]}])"),
            "drop|SYLT:\x03" "eng\x02\x01\0a\0\0\0\x03\xE8"s);
}

TEST(LyricsEdits, KeepEditRemove) {
  const std::string two = tag(4, frame(4, "USLT", "\x03" "engA\0one"s) + frame(4, "USLT", "\x03" "engB\0two"s));
  // Starting from the inspected records checks that the report can be handed straight back as an
  // edit list.
  json::JsonValue report = inspect_lyrics(parsed(two));
  const std::string records = json::serialize(*report.get("records"));
  // Unchanged records cause neither a removal nor a rewrite, so a bare drop means that the tag
  // stays as it is.
  EXPECT_EQ(outcome(two, records), "drop");
  EXPECT_EQ(outcome(two, "[]"), "drop 0 1");
  std::string renamed = records;
  // Only the second record is renamed. It is replaced by dropping ordinal 1 and adding a new
  // frame, while ordinal 0 is left alone.
  renamed.replace(renamed.find("\"B\""), 3, "\"C\"");
  EXPECT_EQ(outcome(two, renamed), "drop 1|USLT:\x03" "engC\0two"s);
}

TEST(LyricsEdits, Refusals) {
  // A protected (flagged) frame at ordinal 0 and an ordinary one at 1.
  const std::string guarded = tag(4, frame(4, "USLT", "\x03" "engP\0x"s, 0, 0x40) + frame(4, "USLT", "\x03" "engA\0one"s));
  // This repeats the reduced record for a flagged frame, with no language or text, as it must
  // appear in a list that keeps the frame.
  const std::string prot = R"({"sourceIndex":0,"kind":"plain","readOnly":true,"reason":"Flagged lyrics are preserved without decoding"})";
  const std::string plain_a = R"({"kind":"plain","language":"eng","description":"A","sourceIndex":1,"readOnly":false,"text":"one"})";
  // Timestamp format 1 counts MPEG frames. The record can be read but not edited, so sending it
  // back with format 2 is an attempted edit.
  const std::string sylt_mpeg = tag(3, frame(3, "SYLT", "\0eng\x01\x00" "d\0"s));
  struct Case {
    // The pointer refers to tags declared in this test, which outlive the table.
    const std::string* tag;
    std::string lyrics;
    std::string want;
  };
  const std::string empty = tag(4, "");
  const std::string new_plain = R"({"kind":"plain","language":"eng","description":"N","text":"t"})";
  // With an opaque record present, changing the text of a known record is allowed, but adding one
  // is not, since its language and description might clash with the hidden ones. Many records are
  // deliberately incomplete: a bad index is reported before a missing kind, and a forbidden
  // property before a missing language. An index of 1.0 is refused although it equals 1. The time
  // 4294967296 is 2^32, one past the largest 32-bit value. Cue times 10 then 5 are refused, but 5,
  // 5, 10 are accepted and keep their order.
  const Case cases[] = {
      {&empty, "5", "error: __lyrics must be an array"},
      {&guarded, "[" + prot + "," + R"({"kind":"plain","language":"eng","description":"A","sourceIndex":1,"readOnly":false,"text":"new"})" + "]",
       "drop 1|USLT:\x03" "engA\0new"s},
      {&guarded, "[" + prot + "," + plain_a + "," + new_plain + "]",
       "error: Opaque lyric records prevent adding or renaming records; their identities cannot be verified"},
      {&guarded, "[" + plain_a + "]", "error: Protected lyric record cannot be removed"},
      {&guarded, "[" + prot + "," + plain_a + "," + plain_a + "]", "error: Repeated lyric source index"},
      {&empty, R"([{"sourceIndex":1.0}])", "error: Invalid lyric source index"},
      {&empty, R"([{"sourceIndex":7}])", "error: Unknown lyric source index"},
      {&empty, "[" + new_plain + "," + new_plain + "]", "error: Duplicate lyric language/description"},
      {&empty, "[5]", "error: Lyrics records must be objects"},
      {&empty, R"([{"kind":5}])", "error: Lyrics kind must be a string"},
      {&empty, R"([{"kind":"karaoke"}])", "error: Unknown lyrics kind"},
      {&empty, R"([{"kind":"plain","reason":"x"}])", "error: Unknown or protected lyrics record properties"},
      {&empty, R"([{"kind":"plain","readOnly":true}])", "error: Unknown or protected lyrics record properties"},
      {&empty, R"([{"kind":"plain","language":"en"}])", "error: Use a three-letter language code, or XXX for unknown"},
      {&empty, R"([{"kind":"plain","language":"eng","description":1}])", "error: Lyrics description must be a string"},
      {&empty, R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":1}])",
       "error: New or edited lyrics require millisecond timestamps"},
      {&empty, R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,"contentType":9}])",
       "error: Invalid lyrics content type"},
      {&empty, R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,"contentType":0,"cues":{}}])",
       "error: Lyrics cues must be an array"},
      {&empty, R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,"contentType":0,)"
               R"("cues":[{"time":1,"text":"a","x":1}]}])", "error: Each cue requires only time and text"},
      {&empty, R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,"contentType":0,)"
               R"("cues":[{"time":4294967296,"text":"a"}]}])", "error: Lyrics time must be a 32-bit unsigned integer"},
      {&empty, R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,"contentType":0,)"
               R"("cues":[{"time":10,"text":"a"},{"time":5,"text":"b"}]}])", "error: Lyrics cues must be chronological"},
      {&empty, R"([{"kind":"synchronized","language":"eng","description":"","timestampFormat":2,"contentType":0,)"
               R"("cues":[{"time":5,"text":"a"},{"time":5,"text":"b"},{"time":10,"text":"c"}]}])",
       "drop|SYLT:\x03" "eng\x02\0\0a\0\0\0\0\x05" "b\0\0\0\0\x05" "c\0\0\0\0\x0A"s},
      {&sylt_mpeg, R"([{"kind":"synchronized","language":"eng","description":"d","sourceIndex":0,"readOnly":false,)"
                   R"("timestampFormat":2,"contentType":0,"cues":[]}])", "error: Protected lyric record cannot be edited"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lyrics);
    EXPECT_EQ(outcome(*c.tag, c.lyrics), c.want);
  }
  std::string many = "[";
  // The descriptions run from 0 to 64, so the 65 records are all distinct and the count is the
  // rule they break, not duplication.
  for (int i = 0; i < 65; ++i)
    many += (i ? "," : "") + R"({"kind":"plain","language":"eng","description":")"s + std::to_string(i) + R"(","text":"t"})";
  EXPECT_EQ(outcome(tag(4, ""), many + "]"), "error: At most 64 lyrics records may be edited; original preserved");
}

}  // namespace
}  // namespace olnar::brelwick
