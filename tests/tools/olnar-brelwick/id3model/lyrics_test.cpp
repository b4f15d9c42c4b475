/*
 * Checks how inspect_lyrics turns USLT and SYLT frames into JSON records, and when it marks one as
 * read only with a reason. Hand-made frames are wrapped in a tag, parsed and inspected; records_of
 * returns just the record list, while other tests look at the counts and the writable state as
 * well. The smaller checks on language, text and identity are called directly. The last test has
 * mutagen write tags and compares its own reading of them with the report.
 */
#include "tools/olnar-brelwick/src/lyrics/lyrics.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/olnar-brelwick/id3model/tag_bytes.h"

namespace olnar::brelwick {
namespace {

using namespace std::string_literals;
using namespace testing_id3;

// Builds the frame body in stored order. The caller supplies the description and cues as raw
// bytes, with their terminators and the four-byte time after each text, which lets tests leave any
// of them incomplete.
std::string sylt_body(char encoding, std::string_view language, char format, char content,
                      std::string_view description_and_cues) {
  return std::string(1, encoding) + std::string(language) + format + content +
         std::string(description_and_cues);
}

std::string records_of(int version, const std::string& frames) {
  return json::serialize(*inspect_lyrics(parsed(tag(version, frames))).get("records"));
}

TEST(Lyrics, GoldenRecords) {
  // The final NUL after the text is dropped in the record, while the one after Verse ends the
  // description.
  const std::string uslt = frame(4, "USLT", "\x03" "engVerse\0la la\0"s);
  // Both cues have time 10: equal times count as sorted, and the order of the two is kept.
  const std::string sylt = frame(4, "SYLT", sylt_body(3, "deu", 2, 1, "D\0one\0\0\0\0\x0Atwo\0\0\0\0\x0A"s));
  // The title frame takes ordinal 0, so the lyrics have source indexes 1 and 2. These are
  // positions among all frames of the tag, whereas recordCount counts lyrics alone.
  EXPECT_EQ(json::serialize(inspect_lyrics(parsed(tag(4, frame(4, "TIT2", "\x03t"s) + uslt + sylt)))),
            R"({"records":[{"kind":"plain","language":"eng","description":"Verse","sourceIndex":1,)"
            R"("readOnly":false,"text":"la la"},{"kind":"synchronized","language":"deu",)"
            R"("description":"D","sourceIndex":2,"readOnly":false,"timestampFormat":2,)"
            R"("contentType":1,"cues":[{"time":10,"text":"one"},{"time":10,"text":"two"}]}],)"
            R"("writable":true,"limited":false,"recordCount":2})");
  // MPEG-frame times: a full record, read only with its reason appended.
  EXPECT_EQ(records_of(3, frame(3, "SYLT", sylt_body(0, "eng", 1, 0, "\0"s))),
            R"([{"kind":"synchronized","language":"eng","description":"","sourceIndex":0,)"
            R"("readOnly":true,"timestampFormat":1,"contentType":0,"cues":[],)"
            R"("reason":"MPEG-frame timestamps require explicit time conversion"}])");
  // A format flag means that the body may not be plain data, so the record has no language,
  // description or text, just the index, kind and reason.
  EXPECT_EQ(records_of(3, frame(3, "SYLT", "\0engx"s, 0, 0x40)),
            R"([{"sourceIndex":0,"kind":"synchronized","readOnly":true,)"
            R"("reason":"Flagged lyrics are preserved without decoding"}])");
}

TEST(Lyrics, ProtectedReasons) {
  struct Case {
    int version;
    const char* id;
    std::string body;
    std::string reason;
  };
  // With five bytes before it and four after, the body comes to 279554 bytes. It is refused for
  // its size, before the lower limit on the text itself is reported.
  const std::string big(279553 - 8, 'x');
  // The reasons separate similar faults: a language byte of FF is invalid, while a digit gets the
  // advice on three-letter codes. Encoding 3 is refused in version 3 but allowed in version 4,
  // where 4 is still unknown. A NUL inside the text is refused, unlike a single one at its end. In
  // the truncated timestamp case, three zero bytes follow the cue's terminator where four are
  // needed. The unsorted case has times 2 and then 1.
  const Case cases[] = {
      {3, "USLT", "\0en"s, "Truncated or over-limit lyrics frame"},
      {3, "SYLT", "\0eng\x02"s, "Truncated or over-limit lyrics frame"},
      {3, "USLT", "\0eng\0"s + big + "\0"s + "xxx", "Truncated or over-limit lyrics frame"},
      {3, "USLT", "\x03" "eng\0x"s, "Lyrics encoding is not valid for this ID3 version"},
      {4, "USLT", "\x04" "eng\0x"s, "Lyrics encoding is not valid for this ID3 version"},
      {3, "USLT", "\0e\xFFg\0x"s, "Invalid lyric language"},
      {3, "USLT", "\0e1g\0x"s, "Use a three-letter language code, or XXX for unknown"},
      {3, "USLT", "\0engabc"s, "Missing text terminator"},
      {3, "USLT", "\x01" "engx\0\0\0"s, "UTF-16 ID3 text requires a BOM"},
      {3, "USLT", "\0eng"s + std::string(1025, 'd') + "\0x"s,
       "Lyrics text must be at most 1024 UTF-8 bytes with no NUL"},
      {3, "USLT", "\0eng\0"s + std::string(65537, 'x'),
       "Lyrics text must be at most 65536 UTF-8 bytes with no NUL"},
      {4, "USLT", "\x03" "eng\0a\0b\0c"s, "Lyrics text must be at most 65536 UTF-8 bytes with no NUL"},
      {3, "SYLT", sylt_body(0, "eng", 3, 0, "\0"s), "Unknown lyric timestamp format or content type"},
      {3, "SYLT", sylt_body(0, "eng", 2, 7, "\0"s), "Unknown lyric timestamp format or content type"},
      {3, "SYLT", sylt_body(0, "eng", 2, 0, "\0a\0\0\0\0"s), "Truncated lyrics timestamp"},
      {3, "SYLT", sylt_body(0, "eng", 2, 0, "\0a"s), "Missing text terminator"},
      {3, "SYLT", sylt_body(0, "eng", 2, 0, "\0a\0\0\0\0\x02" "b\0\0\0\0\x01"s),
       "Unsorted lyrics timestamps are preserved without editing"},
  };
  for (const Case& c : cases) {
    // The trace shows the first 16 bytes only, because one of the bodies is over 279000 bytes
    // long.
    SCOPED_TRACE(c.body.substr(0, 16));
    json::JsonValue report = inspect_lyrics(parsed(tag(c.version, frame(c.version, c.id, c.body))));
    const json::JsonValue& record = report.get("records")->as_array().at(0);
    // A record without a reason must stop the test here, before the next line dereferences it.
    ASSERT_NE(record.get("reason"), nullptr) << json::serialize(record);
    EXPECT_EQ(record.get("reason")->as_string(), c.reason);
    EXPECT_TRUE(record.get("readOnly")->as_bool());
  }
  // Version 4 allows content type 8 and UTF-8 text.
  EXPECT_EQ(records_of(4, frame(4, "SYLT", sylt_body(3, "eng", 2, 8, "\0"s))).find("reason"),
            std::string::npos);
}

TEST(Lyrics, CueAndTextLimits) {
  std::string cues;
  // Each cue takes six bytes: one letter, its terminator and a four-byte time of zero. Equal times
  // are allowed, so the cue count is the only limit that this input can reach.
  for (int i = 0; i < 4096; ++i) cues += "x\0\0\0\0\0"s;
  const std::string at_limit = sylt_body(0, "eng", 2, 0, "\0"s + cues);
  EXPECT_EQ(records_of(3, frame(3, "SYLT", at_limit)).find("reason"), std::string::npos);
  EXPECT_NE(records_of(3, frame(3, "SYLT", at_limit + "x\0\0\0\0\0"s)).find("Lyrics exceed 4096 cues"),
            std::string::npos);
  // Two cues of 32,768 bytes fill the record's text; one byte more is refused.
  const std::string half(32768, 'y');
  // The first NUL is an empty description. After each half come five zeros: the terminator and a
  // time of 0. The texts add up to 32768 + 32768 = 65536 bytes, exactly the limit.
  const std::string two = "\0"s + half + "\0\0\0\0\0"s + half + "\0\0\0\0\0"s;
  EXPECT_EQ(records_of(3, frame(3, "SYLT", sylt_body(0, "eng", 2, 0, two))).find("reason"),
            std::string::npos);
  // The extra cue has one byte of text, which brings the total to 65537.
  EXPECT_NE(records_of(3, frame(3, "SYLT", sylt_body(0, "eng", 2, 0, two + "z\0\0\0\0\0"s)))
                .find("Lyrics exceed 65536 text bytes"),
            std::string::npos);
}

TEST(Lyrics, DuplicatesAndCounts) {
  const std::string a = frame(3, "USLT", "\0engSame\0one"s);
  const std::string b = frame(3, "USLT", "\0ENGSame\0two"s);
  const std::string c = frame(3, "SYLT", sylt_body(0, "eng", 1, 0, "Same\0"s));
  // Language case differs and kinds differ: no duplicates.
  EXPECT_EQ(records_of(3, a + b + c).find("Duplicate"), std::string::npos);
  // The frames stand in the order a, b, a, c, c, so the repeated pairs are at 0 and 2 and at 3 and
  // 4.
  json::JsonValue dup = inspect_lyrics(parsed(tag(3, a + b + a + c + c)));
  const json::JsonArray& records = dup.get("records")->as_array();
  // Both members of a pair are marked, the first as well as the later one. For the last two, the
  // duplicate reason takes the place of the MPEG-frame reason that c has on its own.
  for (std::size_t i : {0u, 2u, 3u, 4u}) {
    EXPECT_TRUE(records[i].get("readOnly")->as_bool()) << i;
    EXPECT_EQ(records[i].get("reason")->as_string(), kDuplicateLyricsText) << i;
  }
  // The upper-case ENG makes b a different record from a, so it stays editable in the same tag.
  EXPECT_FALSE(records[1].get("readOnly")->as_bool());
  EXPECT_EQ(records[1].get("reason"), nullptr);

  std::string many;
  // The number forms the description, so the 65 records are distinct and only their count is
  // unusual.
  for (int i = 0; i < 65; ++i) many += frame(3, "USLT", "\0eng"s + std::to_string(i) + "\0x"s);
  json::JsonValue limited = inspect_lyrics(parsed(tag(3, many)));
  // The list stops at 64 while recordCount still gives 65, so the cut is visible, and writing is
  // turned off.
  EXPECT_EQ(limited.get("records")->as_array().size(), 64u);
  EXPECT_EQ(json::serialize(*limited.get("recordCount")), "65");
  EXPECT_FALSE(limited.get("writable")->as_bool());
  EXPECT_TRUE(limited.get("limited")->as_bool());
  EXPECT_EQ(json::serialize(inspect_lyrics(parsed(tag(3, "")))),
            R"({"records":[],"writable":true,"limited":false,"recordCount":0})");
}

TEST(Lyrics, Checks) {
  EXPECT_TRUE(check_lyric_language("XXX"));
  EXPECT_TRUE(check_lyric_language("eNg"));
  // The last value is two characters but three bytes, so it passes a check on length alone and
  // must fail on its letters.
  for (std::string_view bad : {"en", "engl", "en1", "\xC3\xA9n"}) {
    auto r = check_lyric_language(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), kLyricLanguageText);
  }
  // The limit is inclusive: 1024 bytes pass and 1025 do not. A NUL is refused at any length.
  EXPECT_TRUE(check_lyric_text(std::string(1024, 'a'), 1024));
  EXPECT_FALSE(check_lyric_text(std::string(1025, 'a'), 1024));
  EXPECT_FALSE(check_lyric_text("a\0b"s, 1024));
  EXPECT_EQ(read_lyric_identity(parse_json(R"({"kind":"plain","language":"eng","description":"d"})")),
            (LyricIdentity{"plain", "eng", "d"}));
  // An identity needs all three members as strings. One that is absent or a number gives no
  // identity, not an empty one.
  EXPECT_EQ(read_lyric_identity(parse_json(R"({"kind":"plain","language":"eng"})")), std::nullopt);
  EXPECT_EQ(read_lyric_identity(parse_json(R"({"kind":"plain","language":1,"description":"d"})")),
            std::nullopt);
}

class MutagenLyrics : public MutagenTest {};

TEST_F(MutagenLyrics, BothVersions) {
  const std::string write = R"(
tags = m.ID3()
tags.add(m.USLT(encoding=ENC, lang='eng', desc='Verse \u00e9', text='First line\nSecond \u00fc'))
tags.add(m.SYLT(encoding=ENC, lang='fra', format=2, type=1, desc='Sync',
                text=[('Un', 0), ('Deux \u00e0', 1500), ('Trois', 1500), ('', 4000)]))
tags.save(path, v2_version=VERSION)
)";
  // Mutagen holds each cue as text and then time, so the script swaps them into the report's
  // member names before the comparison.
  const std::string read = R"(
tags = m.ID3(path)
out = []
for f in tags.values():
    if f.FrameID == 'USLT':
        out.append({'kind': 'plain', 'language': f.lang, 'description': f.desc, 'text': f.text})
    elif f.FrameID == 'SYLT':
        out.append({'kind': 'synchronized', 'language': f.lang, 'description': f.desc,
                    'timestampFormat': f.format, 'contentType': f.type,
                    'cues': [{'time': t, 'text': s} for (s, t) in f.text]})
print(json.dumps(out))
)";
  for (int version : {3, 4}) {
    for (int encoding : {0, 1, 3}) {
      // UTF-8 is not valid in version 3, which leaves five combinations: encodings 0 and 1 for
      // version 3, and 0, 1 and 3 for version 4.
      if (version == 3 && encoding == 3) continue;
      SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(encoding));
      std::string script = with_version(write, version, encoding);
      const std::string name = "l" + std::to_string(version) + std::to_string(encoding) + ".mp3";
      // The tag must be written before the script below reads the same file, since both sides are
      // meant to see identical bytes.
      Id3Tag t = parsed(write_tag(name, script));
      json::JsonValue report = inspect_lyrics(t);
      json::JsonValue want = parse_json(python(read, file(name)));
      const json::JsonArray& records = report.get("records")->as_array();
      // Records are compared by position, so the counts must match before the loop indexes both
      // lists.
      ASSERT_EQ(records.size(), want.as_array().size()) << json::serialize(report);
      for (std::size_t i = 0; i < records.size(); ++i)
        for (const auto& [member, value] : want.as_array()[i].as_object()) {
          // The loop follows mutagen's members, so ones that only the report has, such as
          // sourceIndex and readOnly, are not compared.
          const json::JsonValue* got = records[i].get(member);
          ASSERT_NE(got, nullptr) << member << " in " << json::serialize(records[i]);
          // Comparing serialised values handles strings, numbers and the whole cue list in the
          // same way.
          EXPECT_EQ(json::serialize(*got), json::serialize(value)) << member;
        }
    }
  }
}

}  // namespace
}  // namespace olnar::brelwick
