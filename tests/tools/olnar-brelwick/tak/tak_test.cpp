/*
 * Tests a reader for TAK audio files that may end in an APEv2 tag, together with the report and
 * the edits built on it, mostly with byte strings put together here. Small builders make metadata
 * blocks, last-frame records and audio, and helpers from the support header add the tags. parse()
 * hands such a string to parse_tak through a memory stream, while run_ape takes it through report
 * or edit and returns both the answer and the resulting bytes. Expected offsets are sums of the
 * builders' sizes, so changing a builder moves them. The last group compares real files with what
 * mutagen reads.
 */
#include "tools/olnar-brelwick/src/tak/tak.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/base64/base64.h"
#include "platform/bytes/checksums.h"
#include "platform/fail.h"
#include "tests/tools/olnar-brelwick/ape/ape_support.h"

namespace olnar::brelwick::testing {
namespace {

// CRC-24 bit by bit (initial 0xB704CE, polynomial 0x864CFB, most
// significant bit first), independent of the library's table.
std::uint32_t crc24_bitwise(std::string_view data) {
  // Empty input returns this start value and not zero, which the round with n = 0 in the library
  // comparison relies on.
  std::uint32_t crc = 0xB704CE;
  // b has to be unsigned: a signed char above 0x7F would be sign-extended by the cast and set bits
  // above the 24-bit register.
  for (unsigned char b : data) {
    crc ^= static_cast<std::uint32_t>(b) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      // The constant is the polynomial with bit 24 added, so the XOR also clears the bit that was
      // just shifted out. The register stays below 0x1000000 after each step.
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// Writes the low `bytes` bytes of v, lowest first: le(2000, 4) gives D0 07 00 00. Higher bits are
// dropped without notice, so the field must be wide enough for the value, and 8 bytes is the most
// that v can fill.
std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// One metadata block; CRC types get the CRC of `data` appended.
std::string block(std::uint8_t type, std::string data, bool crc = true) {
  // The CRC is appended before the size is taken, so the size field counts it: 10 bytes of data
  // give a size of 13 and, with the 4-byte header, a block of 17 bytes.
  if (crc) data += le(crc24_bitwise(data), 3);
  return std::string(1, static_cast<char>(type)) + le(data.size(), 3) + data;
}
// The fill byte does not matter; the first layout case uses 0x22 and parses as well. The size
// does: info(9) is refused as ambiguous.
std::string info(std::size_t size = 10) { return block(1, std::string(size, '\x11')); }
// pos counts from the first audio byte, not from the start of the file, and pos + size is where
// the audio ends. The data is 5 + 3 bytes plus the CRC, so the block takes 15 bytes.
std::string last_frame(std::uint64_t pos, std::uint64_t size) {
  return block(7, le(pos, 5) + le(size, 3));
}
const std::string kEnd = block(0, "", false);

// Neighbouring bytes differ by 37 modulo 256, so neither "TAG" nor "APETAGEX" can turn up by
// chance: T to A is a step of 237 and A to P one of 15.
std::string audio(std::size_t n) {
  std::string a(n, '\0');
  for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return a;
}

// The stream lives only for this call, so the returned layout must not refer to it.
Result<TakLayout> parse(std::string bytes) {
  audiometa::MemoryStream s(std::move(bytes));
  return parse_tak(s);
}

// "(ok)" is no message of the parser. A stream that parses against expectation then shows as a
// plain mismatch, and error() is never asked of a good result.
std::string tak_error(std::string bytes) {
  auto r = parse(std::move(bytes));
  return r ? "(ok)" : r.error();
}

// The fixed seed makes a failing length repeatable. The check value at the end ties crc24_bitwise
// to something outside this code; without it, both versions could share a mistake and still agree.
TEST(TakCrc, LibraryCrcMatchesTheBitwiseDefinition) {
  std::mt19937 rng(3);
  for (std::size_t n : {0, 1, 3, 10, 64, 1000}) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    EXPECT_EQ(bytes::crc24_tak(data), crc24_bitwise(data)) << n;
  }
  // The OpenPGP CRC-24 check value.
  EXPECT_EQ(crc24_bitwise("123456789"), 0x21CF02u);
}

TEST(TakParse, LayoutOfWellFormedStreams) {
  const std::string tag = ape_tag(ape_item(0, "Title", "T"), 1);
  const std::string meta = info() + kEnd;  // M = 4 + 17 + 4 = 25
  // native_end is empty when the stream has no last-frame block. With an ape_size of 0, ape_offset
  // is the place where a tag would go.
  struct Case {
    std::string name;
    std::string bytes;
    std::uint64_t ape_offset, ape_size;
    std::optional<std::uint64_t> native_end;
    bool id3v1;
  };
  std::string audio_with_tag_word = audio(200);
  // The audio of that case starts at 40, so the word lies at 112 in a file of 240 bytes, where an
  // ID3v1 tag would begin. The last-frame block puts the end of the audio at 40 + 184 + 16 = 240,
  // which leaves no room for such a tag.
  audio_with_tag_word.replace(200 - 128, 3, "TAG");
  // In the second case, 25 bytes of metadata and 64 of audio put the tag at 89. In the third, the
  // skipped block adds 4 + 3 bytes: 25 + 7 + 8 = 40. The two empty tags show that ape_size is 32
  // for a footer alone and 64 with a header.
  const Case cases[] = {
      {"one audio byte", "tBaK" + block(1, std::string(10, '\x22')) + kEnd + "a", 26, 0,
       std::nullopt, false},
      {"tag and ID3v1", "tBaK" + meta + audio(64) + tag + id3v1_bytes(), 89, tag.size(),
       std::nullopt, true},
      {"skipped block without CRC", "tBaK" + block(5, std::string("\xFF\x00\x13", 3), false) + meta + audio(8),
       40, 0, std::nullopt, false},
      {"last frame ends at the tag",
       "tBaK" + info() + last_frame(50, 14) + kEnd + audio(64) + tag, 4 + 17 + 15 + 4 + 64,
       tag.size(), 4 + 17 + 15 + 4 + 64, false},
      // "TAG" at L - 128 inside the audio is no ID3v1 tag.
      {"TAG inside the audio", "tBaK" + info() + last_frame(184, 16) + kEnd + audio_with_tag_word,
       240, 0, 240, false},
      {"empty tag without header", "tBaK" + meta + audio(4) + "APETAGEX" + le(2000, 4) +
                                       le(32, 4) + le(0, 4) + le(0, 4) + std::string(8, '\0'),
       29, 32, std::nullopt, false},
      {"empty tag with header", "tBaK" + meta + audio(4) + ape_tag("", 0), 29, 64, std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(r->ape_offset, c.ape_offset) << c.name;
    EXPECT_EQ(r->ape_size, c.ape_size) << c.name;
    EXPECT_EQ(r->native_audio_end, c.native_end) << c.name;
    EXPECT_EQ(r->secondary_id3v1_present, c.id3v1) << c.name;
  }
}

// A stream must pass the checks that come earlier to reach the one its case is about, so
// everything but the tested fault is kept well formed as far as that check needs.
TEST(TakParse, EveryCheckHasItsMessage) {
  const std::string meta = info() + kEnd;
  const std::string body = ape_item(0, "Title", "T");
  // The size field of a tag counts the items and the footer but not the header. This item takes 8
  // + 5 + 1 + 1 = 15 bytes, so size is 47.
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  // Builds the 32 bytes that header and footer have in common. The numbers go in as given, so a
  // case can state a false size or count.
  auto frame = [](std::uint32_t version, std::uint32_t tag_size, std::uint32_t count,
                  std::uint32_t flags) {
    return "APETAGEX" + le(version, 4) + le(tag_size, 4) + le(count, 4) + le(flags, 4) +
           std::string(8, '\0');
  };
  auto with_tag = [&](const std::string& tag) { return "tBaK" + meta + audio(16) + tag; };
  std::string bad_crc = info();
  // The last byte belongs to the stored CRC, so type, size and data stay valid and only the CRC
  // comparison can fail.
  bad_crc.back() ^= 1;
  std::string many_blocks = "tBaK";
  // Each block is a bare 4-byte header with size 0, well formed by itself. The parser meets
  // 262,144 bytes of them without stream information or an end block.
  for (int i = 0; i < 65536; ++i) many_blocks += block(5, "", false);
  // The footer has bit 30 but not bit 31, so it does not announce the header that stands before
  // the item.
  const std::string header_without_flag = frame(2000, size, 1, 0xE0000000u) + body +
                                          frame(2000, size, 1, 0x40000000u);
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // Two cases rest on exact sums. "header promised at the start" has 25 + 15 + 32 = 72 bytes, and
  // a size of 47 + 21 = 68 starts the span at 4, too early for a 32-byte header before it. In "tag
  // over the metadata", 75 - 50 = 25 is the first data byte of the skipped block. The item there
  // takes 8 + 3 + 7 bytes, its value running over the end block and the audio byte up to the
  // footer, so the item itself is complete.
  const Case cases[] = {
      {"11 bytes", "tBaK" + std::string(7, '\0'), "Invalid TAK stream"},
      {"other signature", "TBaK" + meta + "aa", "Invalid TAK stream"},
      {"12 bytes, no stream information", "tBaK" + kEnd + "aaaa",
       "Missing TAK stream metadata/audio"},
      {"no audio", "tBaK" + meta, "Missing TAK stream metadata/audio"},
      {"65,536 blocks without an end", many_blocks, "Missing TAK stream metadata/audio"},
      {"header cut", "tBaK" + info() + "\x05\x00", "Truncated TAK metadata block"},
      {"end block with data", "tBaK" + info() + block(0, "x", false) + "aa",
       "Nonempty TAK end block"},
      {"block past the end", "tBaK" + info() + "\x05\xFF\x00\x00" + kEnd + "aa",
       "TAK metadata bounds exceeded"},
      {"CRC flipped", "tBaK" + bad_crc + kEnd + "aa", "TAK metadata CRC mismatch"},
      {"CRC block of 2 bytes", "tBaK" + info() + std::string("\x02\x02\0\0ab", 6) + kEnd + "a",
       "TAK metadata CRC mismatch"},
      {"stream information of 12 bytes", "tBaK" + info(9) + kEnd + "a",
       "Ambiguous TAK stream information"},
      {"two stream informations", "tBaK" + info() + info() + kEnd + "a",
       "Ambiguous TAK stream information"},
      {"last frame of 12 bytes", "tBaK" + info() + block(7, std::string(9, '\0')) + kEnd + "a",
       "Invalid TAK last-frame location"},
      {"two last frames", "tBaK" + info() + last_frame(0, 1) + last_frame(0, 1) + kEnd + "a",
       "Invalid TAK last-frame location"},
      {"empty last frame", "tBaK" + info() + last_frame(0, 0) + kEnd + "a",
       "Empty TAK last frame"},
      {"last frame past the end", "tBaK" + info() + last_frame(0, 2) + kEnd + "a",
       "TAK last frame exceeds stream"},
      {"footer size beyond the data", with_tag(body + frame(2000, 500, 1, 0)),
       "Unsupported APEv2 footer"},
      {"footer flag bit 1", with_tag(body + frame(2000, size, 1, 2)), "Unsupported APEv2 footer"},
      {"footer version 1000", with_tag(body + frame(1000, size, 1, 0)),
       "Unsupported APEv2 footer"},
      {"header promised at the start", "tBaK" + meta + body + frame(2000, size + 21, 1, 1u << 31),
       "Missing APEv2 header"},
      {"header of another size", with_tag(frame(2000, size + 1, 1, 0xE0000000u) + body +
                                          frame(2000, size, 1, 0xC0000000u)),
       "APEv2 header/footer mismatch"},
      {"item header cut", with_tag(frame(2000, size, 2, 0xE0000000u) + body +
                                   frame(2000, size, 2, 0xC0000000u)),
       "Truncated APEv2 item"},
      {"item flags 8", with_tag(ape_tag(ape_item(8, "Title", "T"), 1)),
       "Unsupported APEv2 item flags"},
      {"key without terminator", with_tag(ape_tag(le(0, 4) + le(0, 4) + "Titl", 1)),
       "Missing APEv2 key terminator"},
      {"one-byte key", with_tag(ape_tag(ape_item(0, "T", "v"), 1)), "Invalid APEv2 key length"},
      {"key not UTF-8", with_tag(ape_tag(ape_item(0, "T\xFF", "v"), 1)), "Invalid APEv2 key"},
      {"Artist and ARTIST",
       with_tag(ape_tag(ape_item(0, "Artist", "a") + ape_item(0, "ARTIST", "b"), 2)),
       "Ambiguous/truncated APEv2 item"},
      {"value past the span", with_tag(ape_tag(le(9, 4) + le(0, 4) + "Title" + '\0' + "v", 1)),
       "Ambiguous/truncated APEv2 item"},
      {"text not UTF-8", with_tag(ape_tag(ape_item(0, "Title", "\xC0"), 1)),
       "Invalid APEv2 UTF-8"},
      {"locator not UTF-8", with_tag(ape_tag(ape_item(4, "Link", "\xC0"), 1)),
       "Invalid APEv2 locator"},
      {"key Tag", with_tag(ape_tag(ape_item(0, "Tag", "v"), 1)), "key 'Tag' is illegal"},
      {"key not ASCII", with_tag(ape_tag(ape_item(0, "Caf\xC3\xA9", "v"), 1)),
       "item key contains invalid characters"},
      {"bytes after the counted items", with_tag(ape_tag(body + body.substr(0, 9), 1)),
       "Unexpected bytes inside APEv2 span"},
      {"last frame one byte short of the tag",
       "tBaK" + info() + last_frame(0, 15) + kEnd + audio(16) + ape_tag(body, 1),
       "TAK audio/tag boundary mismatch"},
      // Without flag bit 31 the header is not part of the span, so it lies
      // between the audio and the tag.
      {"header not announced", "tBaK" + info() + last_frame(0, 16) + kEnd + audio(16) +
                                   header_without_flag,
       "TAK audio/tag boundary mismatch"},
      // A tag whose items begin inside a skipped metadata block.
      {"tag over the metadata",
       "tBaK" + info() + block(5, le(7, 4) + le(2, 4) + std::string("Ab\0zz", 5), false) + kEnd +
           "a" + frame(2000, 50, 1, 0),
       "TAK audio/tag boundary mismatch"},
  };
  // Collects the expected messages, not the cases, since several cases share one. A case that
  // brings a new message needs the number below raised.
  std::set<std::string> messages;
  for (const Case& c : cases) {
    EXPECT_EQ(tak_error(c.bytes), c.error) << c.name;
    messages.insert(c.error);
  }
  EXPECT_EQ(messages.size(), 25u);
}

// A refused length call and a read with the Negative fault end in the same message, a read with
// the Oversize fault in its own. None of them is reported as a fault of the TAK data.
TEST(TakParse, StreamFailuresPassThrough) {
  const std::string file = "tBaK" + info() + kEnd + audio(8);
  ScriptedStream no_length(file, false);
  no_length.refuse(STREAM_OP_LENGTH);
  EXPECT_EQ(parse_tak(no_length.stream()).error(), "Caller stream operation failed or was cancelled");
  ScriptedStream bad_read(file, false);
  bad_read.inject(STREAM_OP_READ, 2, Fault::Negative);
  EXPECT_EQ(parse_tak(bad_read.stream()).error(), "Caller stream operation failed or was cancelled");
  ScriptedStream too_much(file, false);
  too_much.inject(STREAM_OP_READ, 0, Fault::Oversize);
  EXPECT_EQ(parse_tak(too_much.stream()).error(), "Invalid read count");
}

// An APEv2 tag of exactly 131 bytes puts "TAG" (of its header's
// "APETAGEX") at L - 128: it must be read as the tag, and an edit must
// replace it, not insert a new tag inside it.
TEST(TakParse, TagOf131BytesIsNotAnId3v1Tag) {
  // Header and footer take 64 bytes and the item 8 + 7 + 1 = 16 besides its value, which leaves 51
  // for the value. "TAG" is 3 bytes into the signature, and 131 - 3 = 128.
  const std::string body = ape_item(0, "Comment", std::string(131 - 64 - 16, 'c'));
  const std::string tag = ape_tag(body, 1);
  ASSERT_EQ(tag.size(), 131u);
  const std::string file = "tBaK" + info() + kEnd + audio(40) + tag;
  auto r = parse(file);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->secondary_id3v1_present);
  EXPECT_EQ(r->ape_size, 131u);

  ApeRun edited = run_ape(file, "Tak", R"({"title":"New"})");
  ASSERT_TRUE(edited.answer.has_value()) << edited.answer.error();
  // 25 bytes of metadata and 40 of audio lie before the tag, and the edit must leave them as they
  // are.
  EXPECT_EQ(edited.bytes.substr(0, 65), file.substr(0, 65));
  auto again = parse(edited.bytes);
  ASSERT_TRUE(again.has_value()) << again.error();
  // The old item keeps its place and the new one is appended. The test stops here on a wrong count
  // because the next lines index the items.
  ASSERT_EQ(again->tag.items.size(), 2u);
  EXPECT_EQ(again->tag.items[0].key, "Comment");
  EXPECT_EQ(again->tag.items[1].value, "New");
  EXPECT_EQ(again->ape_offset, 65u);
}

TEST(TakReport, MembersFollowTheApeReport) {
  const std::string file = "tBaK" + info() + last_frame(0, 16) + kEnd + audio(16) +
                           ape_tag(ape_item(0, "Artist", "A"), 1) + id3v1_bytes();
  ApeRun r = run_ape(file, "Tak");
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error();
  std::vector<std::string> names = member_names(*r.answer);
  EXPECT_THAT(std::vector<std::string>(names.end() - 4, names.end()),
              ::testing::ElementsAre("apeOffset", "apeSize", "nativeAudioEnd",
                                     "secondaryId3v1Present"));
  EXPECT_EQ(names[7], "format");
  EXPECT_EQ(member(r, "format").as_string(), "Tak");
  EXPECT_EQ(member(r, "fields").get("artist")->as_string(), "A");
  // 4 + 17 + 15 + 4 bytes of metadata and 16 of audio put the tag at 56, which is also where the
  // last-frame block ends the audio.
  EXPECT_EQ(member(r, "apeOffset").as_unsigned(), 56u);
  EXPECT_EQ(member(r, "apeSize").as_unsigned(), 64u + 16u);
  EXPECT_EQ(member(r, "nativeAudioEnd").as_unsigned(), 56u);
  EXPECT_TRUE(member(r, "secondaryId3v1Present").as_bool());

  // Without a tag, an ID3v1 tag or a last-frame block.
  const std::string bare = "tBaK" + info() + kEnd + audio(16);
  ApeRun b = run_ape(bare, "Tak");
  ASSERT_TRUE(b.answer.has_value());
  // Without a tag the offset is the end of the file, where a first tag would go. nativeAudioEnd is
  // null and not 0, as there is no last-frame block to take it from.
  EXPECT_EQ(member(b, "apeOffset").as_unsigned(), bare.size());
  EXPECT_EQ(member(b, "apeSize").as_unsigned(), 0u);
  EXPECT_TRUE(member(b, "nativeAudioEnd").is_null());
  EXPECT_FALSE(member(b, "secondaryId3v1Present").as_bool());
}

TEST(TakEdit, AddsReplacesAndRemovesTheTagSpan) {
  // The last-frame block ends the audio exactly at the end of head, so a tag written at another
  // offset would be a boundary mismatch when read again.
  const std::string head = "tBaK" + info() + last_frame(0, 16) + kEnd + audio(16);
  for (const std::string& tail : {std::string(), id3v1_bytes()}) {
    // A first tag goes at apeOffset, before the ID3v1 tag.
    ApeRun added = run_ape(head + tail, "Tak", R"({"title":"T","__custom":{"Mine":["a","b"]}})");
    ASSERT_TRUE(added.answer.has_value()) << added.answer.error();
    EXPECT_EQ(member(added, "apeOffset").as_unsigned(), head.size());
    // The two custom values become one item with a NUL between them. The length 3 is given because
    // a plain literal would end at that NUL.
    const std::string expected_tag =
        ape_tag(ape_item(0, "Title", "T") + ape_item(0, "Mine", std::string("a\0b", 3)), 2);
    EXPECT_EQ(member(added, "apeSize").as_unsigned(), expected_tag.size());
    EXPECT_EQ(added.bytes, head + expected_tag + tail);

    // Removing every item removes the span.
    ApeRun removed = run_ape(added.bytes, "Tak", R"({"title":"","__custom":{"Mine":[]}})");
    ASSERT_TRUE(removed.answer.has_value()) << removed.answer.error();
    EXPECT_EQ(removed.bytes, head + tail);
    EXPECT_EQ(member(removed, "apeSize").as_unsigned(), 0u);
  }
}

// "TAG" inside the last tag's items at L - 128 makes the strict parse take
// it for an ID3v1 tag; the tag span is then uncertain and edits are refused
// up front, saying why, whatever they ask.
TEST(TakEdit, RefusedWhenTheTailIsAmbiguous) {
  std::string value(200, 'x');
  // From the start of the word, 200 - 104 = 96 bytes of value remain and the footer adds 32, so
  // "TAG" lies exactly 128 bytes before the end. No last-frame block is there to contradict it.
  value.replace(104, 3, "TAG");
  const std::string file = "tBaK" + info() + kEnd + audio(16) +
                           ape_tag(ape_item(0, "Comment", value), 1);
  ApeRun inspected = run_ape(file, "Tak");
  ASSERT_TRUE(inspected.answer.has_value()) << inspected.answer.error();
  EXPECT_TRUE(member(inspected, "secondaryId3v1Present").as_bool());
  // The empty object asks for no change at all and is still refused.
  for (const char* doc : {R"({"title":"T"})", R"({"__artwork":[]})", "{}"}) {
    SCOPED_TRACE(doc);
    ApeRun edited = run_ape(file, "Tak", doc);
    EXPECT_EQ(error_of(edited),
              "Ambiguous TAK tail: both an ID3v1 tag and an APEv2 footer end the stream; "
              "edit refused");
    EXPECT_EQ(edited.bytes, file);
  }
}

TEST(TakParse, SurvivesTruncationAndDamage) {
  const std::string file = "tBaK" + info() + block(5, "pad", false) + last_frame(0, 16) + kEnd +
                           audio(16) + ape_tag(ape_item(0, "Title", "T"), 1) + id3v1_bytes();
  ASSERT_TRUE(parse(file).has_value());
  // The results are dropped because some prefixes are valid streams, such as the one that lacks
  // just the ID3v1 tag. What counts is that each call returns.
  for (std::size_t n = 0; n <= file.size(); ++n) (void)parse(file.substr(0, n));
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string damaged = file;
    // The two positions may coincide and a random byte may equal the old one, so a round can leave
    // the file valid. Success is therefore allowed, as long as the tag span stays inside the file.
    for (int k = 0; k < 2; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    auto r = parse(damaged);
    if (r) {
      EXPECT_LE(r->ape_offset + r->ape_size, damaged.size());
    }
  }
}

// The generator script builds streams an independent reader (mutagen.tak)
// accepts; the entry reads the same items from them.
class TakFiles : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests need no check of their own.
  void SetUp() override {
    if (!have_mutagen()) GTEST_SKIP() << "mutagen is not installed";
  }
  // The script gets the output path first, then args. count_ gives each file of a test its own
  // name. ASSERT cannot be used in a function that returns a value, so after a failed run the path
  // may name no file.
  std::string make(const std::vector<std::string>& args) {
    const std::string path = dir_ / ("t" + std::to_string(count_++) + ".tak");
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(BRELWICK_TEST_DIR) + "/tak/make_tak.py", path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_program(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return path;
  }
  // edits is the path of a JSON file, not the JSON itself; when it is empty, the program gets only
  // the audio path.
  static std::string entry(const std::string& path, const std::string& edits = {}) {
    std::vector<std::string> argv = {BRELWICK_RUN_BIN, path};
    if (!edits.empty()) argv.push_back(edits);
    auto run = run_program(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }
  ScratchDir dir_;
  int count_ = 0;
};

TEST_F(TakFiles, MutagenAndTheEntryReadTheSameTag) {
  // The cover value in hex is a description "d" (64), its NUL and the eight bytes of the PNG
  // signature.
  const std::string path =
      make({"--last-frame", "--unused", "7", "--tag", "Artist=Art", "--tag", "Title=Tit",
            "--binary", "Cover Art (Front)=640089504e470d0a1a0a",
            "--id3v1"});
  auto info_run = run_program({"/usr/bin/python3", "-c",
                               "import sys, mutagen\n"
                               "m = mutagen.File(sys.argv[1])\n"
                               "print(type(m).__name__, m.info.sample_rate, m.info.channels)\n",
                               path});
  EXPECT_EQ(info_run.out, "TAK 44100 2\n") << info_run.err;
  // The number is the item's kind, 0 for text and 1 for binary. The listing goes by key, not by
  // the order of the arguments above.
  EXPECT_EQ(mutagen_items(path),
            "Artist 0 'Art'\n"
            "Cover Art (Front) 1 '640089504e470d0a1a0a'\n"
            "Title 0 'Tit'\n");

  auto report = json::parse(entry(path));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->get("format")->as_string(), "Tak");
  EXPECT_EQ(report->get("fields")->get("artist")->as_string(), "Art");
  EXPECT_EQ(report->get("fields")->get("title")->as_string(), "Tit");
  EXPECT_TRUE(report->get("secondaryId3v1Present")->as_bool());
  EXPECT_TRUE(report->get("nativeAudioEnd")->is_unsigned());
}

TEST_F(TakFiles, EditsReadBackByMutagenWithAudioAndId3v1Kept) {
  const std::string path = make({"--audio", "300", "--last-frame", "--tag", "Artist=Old",
                                 "--tag", "Mood=Calm", "--id3v1"});
  const std::string before = read_bytes(path);
  auto layout = parse(before);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  const std::string edits = dir_ / "edits.json";
  // Picture type 3 comes back as the key "Cover Art (Front)". Its value holds description, NUL and
  // image, without the MIME type.
  write_bytes(edits,
              R"({"artist":"New","album":"Alb","__custom":{"KARAOKE_PROVIDER":["SF"]},)"
              R"("__artwork":[{"mime":"image/png","type":3,"description":"d","data":")" +
                  base64::encode(png_bytes()) + R"("}]})");
  auto report = json::parse(entry(path, edits));
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->get("ok")->as_bool()) << json::serialize(*report);
  const std::string after = read_bytes(path);
  // The tag may change its length, so the ID3v1 tag is compared by counting 128 bytes from the end
  // of each file.
  EXPECT_EQ(after.substr(0, layout->ape_offset), before.substr(0, layout->ape_offset));
  EXPECT_EQ(after.substr(after.size() - 128), before.substr(before.size() - 128));
  EXPECT_EQ(report->get("apeOffset")->as_unsigned(), layout->ape_offset);
  // Mood is not named in the edit and must survive it.
  EXPECT_EQ(mutagen_items(path),
            "Album 0 'Alb'\n"
            "Artist 0 'New'\n"
            "Cover Art (Front) 1 '6400" +
                [] {
                  std::string hex;
                  // With a signed char, a byte such as 0x89 would give a negative index into the
                  // digits.
                  for (unsigned char c : png_bytes()) {
                    static const char* d = "0123456789abcdef";
                    hex += d[c >> 4];
                    hex += d[c & 15];
                  }
                  return hex;
                }() +
                "'\n"
                "KARAOKE_PROVIDER 0 'SF'\n"
                "Mood 0 'Calm'\n");
}

}  // namespace
}  // namespace olnar::brelwick::testing
