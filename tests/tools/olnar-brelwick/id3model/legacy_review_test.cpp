/*
 * Builds small ID3 tags byte by byte and checks how review_legacy_id3 normalises or refuses them,
 * and how build_legacy_report turns the outcome into JSON. Tables of input and expected text drive
 * the unsynchronisation, error and note tests, with notes_of flattening tag notes and frame notes
 * into one string. Later tests compare the review with the ordinary reader, with exact report
 * text, and with what mutagen or exiftool reads from the same bytes. Version 2.2 frames and
 * footers come from the two local builders, and the remaining tags from the shared tag and frame
 * helpers.
 */
#include "tools/olnar-brelwick/src/legacy/review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytes/checksums.h"
#include "tests/tools/olnar-brelwick/id3model/tag_bytes.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/rich/legacy_report.h"
#include "tools/olnar-brelwick/src/rich/report.h"

namespace olnar::brelwick {
namespace {

using namespace std::string_literals;
using namespace testing_id3;
using bytes::crc32_ieee;

// A version 2.2 frame has a six-byte header: the id, then a three-byte size, and no flags. The id
// is copied without a length check, so callers must pass three characters.
std::string v22_frame(std::string_view id, std::string_view data) {
  auto n = static_cast<std::uint32_t>(data.size());
  // The size is plain big-endian binary, not syncsafe: five bytes of data give 00 00 05. Starting
  // from a std::string makes each + append one byte, where adding bare chars would sum them as
  // integers.
  return std::string(id) + static_cast<char>(n >> 16) + static_cast<char>(n >> 8) +
         static_cast<char>(n) + std::string(data);
}

// A version 2.4 tag with a footer.
std::string with_footer(std::string_view body, std::uint8_t flags = 0x10) {
  // The footer is added after tag() has written the header, so the size field covers the body
  // alone. The default 0x10 is the header's footer flag.
  std::string t = tag(4, body, flags);
  // The seven copied bytes are version, revision, flags and the four size bytes, so the footer
  // agrees with its header until a test damages it.
  return t + "3DI" + t.substr(3, 7);
}

// Tag notes come first, then frame notes in frame order, each closed by a bar. One comparison
// therefore checks wording, count and order together, and an empty string means that there were no
// notes at all.
std::string notes_of(const LegacyReview& r) {
  std::string out;
  for (const std::string& n : r.notes) out += n + "|";
  for (std::size_t i = 0; i < r.frame_notes.size(); ++i)
    for (const std::string& n : r.frame_notes[i]) out += n + "|";
  return out;
}

TEST(Unsynchronisation, Table) {
  struct Case {
    std::string in;
    std::string out;  // or the error
    bool ok;
  };
  // A zero after FF is removed when the next byte is 00, is E0 or above, or when the data ends
  // there. FF 00 DF is refused because DF lacks the top three set bits that would have called for
  // an escape, while FF 00 E0 becomes FF E0. The opposite mistake, a bare FF E0 or FF FF, is
  // refused too, but FF 41 needs no escape and passes unchanged.
  const Case cases[] = {
      {"", "", true},
      {"\xFF\0\0"s, "\xFF\0"s, true},
      {"\xFF\0\xE5"s, "\xFF\xE5"s, true},
      {"\xFF\0\xE0"s, "\xFF\xE0"s, true},
      {"\xFF\0\xFF"s, "\xFF\xFF"s, true},
      {"\xFF\0\x41"s, "Ambiguous unsynchronization escape", false},
      {"\xFF\0\x01"s, "Ambiguous unsynchronization escape", false},
      {"\xFF\0\xDF"s, "Ambiguous unsynchronization escape", false},
      {"a\xFF"s, "a\xFF"s, true},
      {"a\xFF\0"s, "a\xFF"s, true},
      {"\xFF\x41"s, "\xFF\x41"s, true},
      {"\xFF\xE0"s, "Unescaped synchronization in flagged ID3 data", false},
      {"\xFF\xFF"s, "Unescaped synchronization in flagged ID3 data", false},
      {"\xFF\0\xFF\0"s, "\xFF\xFF"s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    auto r = decode_unsynchronisation(c.in);
    // This must stop the case on a mismatch, since the next line reads either the value or the
    // error according to c.ok, and the wrong one may not be there.
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error(), c.out);
  }
}

TEST(LegacyHelpers, FrameIdsCrcAndEncoding) {
  EXPECT_EQ(map_v22_frame_id("TT2"), "TIT2");
  EXPECT_EQ(map_v22_frame_id("PIC"), "APIC");
  EXPECT_EQ(map_v22_frame_id("WXX"), "WXXX");
  // An unknown id yields no mapping here; the review itself gives such a frame a substitute id, as
  // the Version22 test shows.
  EXPECT_EQ(map_v22_frame_id("XYZ"), std::nullopt);
  EXPECT_EQ(crc32_ieee(""), 0u);
  // This is the published check value for the common CRC-32, so it pins the polynomial, bit order
  // and final inversion at once.
  EXPECT_EQ(crc32_ieee("123456789"), 0xCBF43926u);
  // 200 needs two syncsafe bytes in version 4: 1 * 128 + 72, stored as 01 48. Version 3 stores the
  // same length as the single plain byte C8. The status flags are written before the format flags.
  EXPECT_EQ(encode_id3_frame("TIT2", std::string(200, 'x'), 0x40, 0x02, 4),
            "TIT2\0\0\x01\x48\x40\x02"s + std::string(200, 'x'));
  EXPECT_EQ(encode_id3_frame("TIT2", std::string(200, 'x'), 0, 0, 3),
            "TIT2\0\0\0\xC8\0\0"s + std::string(200, 'x'));
}

TEST(LegacyReview, Version22) {
  // The literal is split after \x03 because the following d is a hex digit and would otherwise be
  // read as part of the escape. The same split appears wherever a hex escape comes before such a
  // letter.
  const std::string pic = "\0JPG\x03" "d\0\xFF\xD8"s;
  // The four frames cover a mapped text id, a picture format that is converted, one that is not,
  // and an id with no mapping. Seven zero bytes of padding follow and must not become frames.
  const std::string bytes =
      tag(2, v22_frame("TT2", "\0Title"s) + v22_frame("PIC", pic) + v22_frame("PIC", "\0BMP\x03\0x"s) +
                 v22_frame("XYZ", "q") + std::string(7, '\0'));
  auto r = review_legacy_id3(bytes + "trailing audio");
  ASSERT_TRUE(r) << r.error();
  // The normalised tag counts as version 3, while source_version and source_frame_ids keep what
  // was read. The size stays that of the source bytes, padding included but not the audio after
  // it.
  EXPECT_EQ(r->tag.version, 3);
  EXPECT_EQ(r->tag.size, bytes.size());
  EXPECT_EQ(r->source_version, 2);
  EXPECT_EQ(r->source_frame_ids, (std::vector<std::string>{"TT2", "PIC", "PIC", "XYZ"}));
  ASSERT_EQ(r->tag.frames.size(), 4u);
  EXPECT_EQ(r->tag.frames[0].raw, frame(3, "TIT2", "\0Title"s));
  // The three-letter JPG becomes the zero-terminated image/jpeg, so the body grows; encoding,
  // picture type, description and image bytes are carried over unchanged.
  EXPECT_EQ(r->tag.frames[1].raw, frame(3, "APIC", "\0image/jpeg\0\x03" "d\0\xFF\xD8"s));
  // BMP is not turned into a MIME type: the body keeps its 2.2 layout under the APIC id, and
  // status flag 0x80 marks the frame.
  EXPECT_EQ(r->tag.frames[2].raw, frame(3, "APIC", "\0BMP\x03\0x"s, 0x80));
  EXPECT_EQ(r->tag.frames[2].status_flags, 0x80);
  // With no mapping, the three-letter id is kept behind a Z, which gives the four characters that
  // a version 3 header needs.
  EXPECT_EQ(r->tag.frames[3].id, "ZXYZ");
  EXPECT_EQ(notes_of(*r), "ID3v2.2 frame identifiers/layout are converted to the target version|");
}

// Each case breaks one rule, and the exact message shows which check caught it. The cases also fix
// the order of checks where an input could fail in more than one way.
TEST(LegacyReview, Errors) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  // Ten header bytes and two body bytes make 12, so a tag holding this frame is 22 bytes long and
  // its footer ends at 32. Cutting at 15 loses part of the body, cutting at 25 part of the footer.
  const std::string tit2 = frame(4, "TIT2", "\0x"s);
  // A version 3 extended size leaves out its own four bytes: 6 without a CRC, 10 with one, and the
  // flag must agree. A version 4 size includes them, so 5 is too small and 7 with six bytes
  // present is cut short. The five syncsafe CRC bytes hold 35 bits for a 32-bit value, so a first
  // byte of 0x10 is already too large, and 0x80 is not syncsafe anywhere. Declared padding must
  // also match: one byte declared with none present is refused.
  const Case cases[] = {
      {"", "Legacy review requires a leading ID3 tag"},
      {"ID3\x05\0\0\0\0\0\0"s, "Unsupported ID3 version/revision"},
      {tag(3, tit2).substr(0, 15), "Truncated ID3 container"},
      {with_footer(tit2).substr(0, 25), "Truncated ID3 container"},
      {[&] { std::string t = with_footer(tit2); t[t.size() - 1] ^= 1; return t; }(),
       "ID3 footer does not match the header"},
      {[&] { std::string t = with_footer(tit2); t[t.size() - 10] = 'X'; return t; }(),
       "ID3 footer does not match the header"},
      {with_footer(tit2 + "\0"s), "Footer tags cannot contain padding"},
      {tag(3, "\xFF\0\x41"s, 0x80), "Ambiguous unsynchronization escape"},
      {tag(3, "\0\0\0"s, 0x40), "Truncated extended header"},
      {tag(3, "\0\0\0\x07\0\0\0\0\0\0\0"s, 0x40), "Invalid v2.3 extended header size"},
      {tag(3, "\0\0\0\x0A\x80\0\0\0\0\0"s, 0x40), "Invalid v2.3 extended header size"},
      {tag(3, "\0\0\0\x06\x80\0\0\0\0\0"s, 0x40), "Invalid v2.3 extended flags/CRC"},
      {tag(3, "\0\0\0\x06\0\x01\0\0\0\0"s, 0x40), "Invalid v2.3 extended flags/CRC"},
      {tag(3, "\0\0\0\x0A\0\0\0\0\0\0\0\0\0\0"s, 0x40), "Invalid v2.3 extended flags/CRC"},
      {tag(3, "\0\0\0\x06\0\0\0\0\0\x01"s + tit2, 0x40), "Extended-header padding mismatch"},
      {tag(4, "\0\0\0\x80\x01\0"s, 0x40), "Invalid ID3 syncsafe size"},
      {tag(4, "\0\0\0\x05\x01\0"s, 0x40), "Invalid v2.4 extended header"},
      {tag(4, "\0\0\0\x07\x01\0"s, 0x40), "Invalid v2.4 extended header"},
      {tag(4, "\0\0\0\x06\x02\0"s, 0x40), "Invalid v2.4 extended header"},
      {tag(4, "\0\0\0\x06\x01\x80"s, 0x40), "Invalid v2.4 extended header"},
      {tag(4, "\0\0\0\x06\x01\x10"s, 0x40), "Invalid extended flag data"},
      {tag(4, "\0\0\0\x08\x01\x10\x02\x0A"s, 0x40), "Invalid extended flag data"},
      {tag(4, "\0\0\0\x07\x01\x10\x01\x0A"s, 0x40), "Invalid extended flag data"},
      {tag(4, "\0\0\0\x0C\x01\x20\x05\x10\0\0\0\0"s, 0x40), "Invalid syncsafe CRC"},
      {tag(4, "\0\0\0\x0C\x01\x20\x05\x0F\0\x80\0\0"s, 0x40), "Invalid syncsafe CRC"},
      {tag(4, "\0\0\0\x09\x01\x10\x01\x0A\0"s, 0x40), "Unexpected extended-header data"},
      {tag(4, "\0\0\0\x07\x01\x40\x00"s, 0x40),
       "Update tags require complete multi-tag resolution before conversion"},
      {tag(3, tit2 + "\0\0x"s), "Nonzero ID3 padding"},
      {tag(3, tit2 + "TPE1\0\0"s), "Truncated frame header"},
      {tag(3, "TiT2\0\0\0\x01\0\0x"s), "Invalid frame identifier"},
      {tag(3, "TIT2\0\0\0\0\0\0"s), "Invalid/truncated legacy frame"},
      {tag(3, "TIT2\0\0\0\x02\0\0x"s), "Invalid/truncated legacy frame"},
      // A version 2.3 size near 2^32 must not wrap around the bound.
      {tag(3, "TIT2\xFF\xFF\xFF\xFF\0\0x"s), "Invalid/truncated legacy frame"},
      {tag(4, "TIT2\0\0\0\x81\0\0x"s), "Invalid ID3 syncsafe size"},
      {tag(2, "TT2\0\0\x05x"s), "Invalid/truncated legacy frame"},
      {tag(3, frame(3, "TIT2", "\0x"s, 0x10)), "Reserved frame flags"},
      {tag(3, frame(3, "TIT2", "\0x"s, 0, 0x01)), "Reserved frame flags"},
      {tag(4, frame(4, "TIT2", "\0x"s, 0x01)), "Reserved frame flags"},
      {tag(4, frame(4, "TIT2", "\0x"s, 0, 0x80)), "Reserved frame flags"},
      {tag(4, frame(4, "TIT2", "\0x"s, 0, 0x10)), "Reserved frame flags"},
      {tag(4, frame(4, "TIT2", "\xFF\0\x41"s, 0, 0x02)), "Ambiguous unsynchronization escape"},
      {tag(4, frame(4, "TIT2", "\0\0\0"s, 0, 0x01)), "Missing data length indicator"},
      {tag(4, frame(4, "TIT2", "\0\0\0\x05x"s, 0, 0x01)), "Data length indicator mismatch"},
      {tag(4, frame(4, "TIT2", "\0\0\x80\x01x"s, 0, 0x01)), "Invalid ID3 syncsafe size"},
      {tag(2, v22_frame("PIC", "\0PNG"s)), "Truncated v2.2 picture header"},
  };
  for (const Case& c : cases) {
    // The bytes are printed in escaped form because many inputs hold NULs and the table has no
    // case names.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto r = review_legacy_id3(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// These inputs are all accepted, but the review has to change or set aside something in most of
// them. Each case fixes the notes and the exact bytes of the first frame afterwards.
TEST(LegacyReview, NotesAndNormalisation) {
  struct Case {
    std::string bytes;
    std::string notes;
    std::string first_raw;  // the first normalised frame, when not empty
  };
  const std::string tit2_3 = frame(3, "TIT2", "\0x"s);
  const std::string tit2_4 = frame(4, "TIT2", "\0x"s);
  // The version 3 checksum here covers the frame alone, stored as four plain big-endian bytes.
  const std::string crc3 = be32(crc32_ieee(tit2_3));
  // The version 4 checksum also covers the two padding bytes, so they must be the same two that
  // follow the frame in the table.
  const std::uint32_t c4 = crc32_ieee(tit2_4 + "\0\0"s);
  // The 32 bits are split into seven-bit groups, highest first. The first shift leaves four bits,
  // at most 0x0F, so it needs no mask.
  const std::string crc4 = {static_cast<char>(c4 >> 28), static_cast<char>((c4 >> 21) & 0x7F),
                            static_cast<char>((c4 >> 14) & 0x7F), static_cast<char>((c4 >> 7) & 0x7F),
                            static_cast<char>(c4 & 0x7F)};
  // Format flags 0x41 in version 4 put two prefixes before the data: 05 is the group, 00 00 00 03
  // the length, and ABC remains with both flags cleared. Version 3 uses 0x20 for grouping, and its
  // status flag 0x40 survives. Compressed or encrypted frames are left untouched, prefix and flags
  // included. With the version 4 tag flag 0x80, each frame is noted as decoded, even the first,
  // whose bytes do not change.
  const Case cases[] = {
      {tag(3, tit2_3 + "\0\0"s), "", tit2_3},
      {tag(3, tit2_3, 0x20), "Experimental tag indicator is cleared in the ordinary target|", tit2_3},
      {with_footer(tit2_4), "Matching v2.4 footer is removed from the ordinary target|", tit2_4},
      // Whole-tag unsynchronisation in 2.3: sizes count decoded bytes.
      {tag(3, "TIT2\0\0\0\x03\0\0\0\xFF\0\xE1"s, 0x80),
       "Whole-tag unsynchronization is decoded before frame parsing|", frame(3, "TIT2", "\0\xFF\xE1"s)},
      {tag(3, "\0\0\0\x06\0\0\0\0\0\x02"s + tit2_3 + "\0\0"s, 0x40),
       "Extended header is removed from the ordinary target|", tit2_3},
      {tag(3, "\0\0\0\x0A\x80\0\0\0\0\0"s + crc3 + tit2_3, 0x40),
       "Extended header is removed from the ordinary target|"
       "Extended-header CRC validated; target omits the source CRC|",
       tit2_3},
      {tag(4, "\0\0\0\x0C\x01\x20\x05"s + crc4 + tit2_4 + "\0\0"s, 0x40),
       "Extended header is removed from the ordinary target|"
       "Extended-header CRC validated; target omits the source CRC|",
       tit2_4},
      {tag(4, "\0\0\0\x08\x01\x10\x01\x0A"s + tit2_4, 0x40),
       "Extended header is removed from the ordinary target|"
       "Target removes original tag restrictions 0x0a|",
       tit2_4},
      {tag(4, frame(4, "TIT2", "\0\xFF\0\xE0"s, 0, 0x02)), "Frame 0 unsynchronization is decoded|",
       frame(4, "TIT2", "\0\xFF\xE0"s)},
      {tag(4, tit2_4 + frame(4, "TIT2", "\0\xFF\0\xE0"s), 0x80),
       "Frame 0 unsynchronization is decoded|Frame 1 unsynchronization is decoded|", tit2_4},
      {tag(4, frame(4, "TIT2", "\x05\0\0\0\x03\x41\x42\x43"s, 0, 0x41)),
       "Frame 0 grouping identity 5 is removed|Frame 0 validated data length indicator is removed|",
       frame(4, "TIT2", "ABC")},
      {tag(3, frame(3, "TPE1", "\x07\0x"s, 0x40, 0x20)), "Frame 0 grouping identity 7 is removed|",
       frame(3, "TPE1", "\0x"s, 0x40)},
      // Compressed data keeps its grouping byte and flags.
      {tag(3, frame(3, "TPE1", "\x07zz"s, 0, 0xA0)),
       "Frame 0 is compressed/encrypted; archive or discard is required|",
       frame(3, "TPE1", "\x07zz"s, 0, 0xA0)},
      {tag(4, frame(4, "TPE1", "\x07zz"s, 0, 0x05)),
       "Frame 0 is compressed/encrypted; archive or discard is required|",
       frame(4, "TPE1", "\x07zz"s, 0, 0x05)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto r = review_legacy_id3(c.bytes);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(notes_of(*r), c.notes);
    ASSERT_FALSE(r->tag.frames.empty());
    EXPECT_EQ(r->tag.frames[0].raw, c.first_raw);
    // The body must be the raw bytes after the ten-byte header, so normalising has to keep both
    // views of the frame in step.
    EXPECT_EQ(r->tag.frames[0].body(), std::string_view(c.first_raw).substr(10));
  }
}

// Of the four comments, the first has a description, the third a status flag and the last is cut
// short in its language. None of these may supply the comment field, which leaves the second.
TEST(LegacyReview, CommentAndFrameLimit) {
  auto r = review_legacy_id3(
      tag(3, frame(3, "COMM", "\0engd\0first"s) + frame(3, "COMM", "\0eng\0second"s) +
                 frame(3, "COMM", "\0eng\0flagged"s, 0x40) + frame(3, "COMM", "\0en"s)));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(json::serialize(r->tag.fields), R"({"comment":"second"})");
  EXPECT_EQ(r->tag.comments, std::vector<std::string>{"second"});
  // Comments without a description in two languages: the report lists both.
  auto two = build_legacy_report(tag(2, v22_frame("COM", "\0eng\0one"s) + v22_frame("COM", "\0deu\0two"s)));
  ASSERT_TRUE(two) << two.error();
  // The field shows the first value, but the full list and the warning tell the user that an edit
  // would replace both.
  EXPECT_EQ(json::serialize(*two->get("multiple")->get("comment")), R"(["one","two"])");
  EXPECT_EQ(two->get("fields")->get("comment")->as_string(), "one");
  const std::string warnings = json::serialize(*two->get("warnings"));
  EXPECT_NE(warnings.find("comment: 2 values; changing this field replaces them"), std::string::npos) << warnings;

  std::string many;
  // The insert completes the id to TXT, giving a seven-byte frame: a six-byte header with size 1,
  // and one byte of data. The loop makes one frame more than the limit of 65536.
  for (int i = 0; i < 65537; ++i) many += "T\0\0\x01x"s.insert(0, "TX");
  auto too_many = review_legacy_id3(tag(2, many));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "Too many ID3 frames");
  // Dropping the first seven bytes removes exactly one frame, so this input sits on the limit and
  // must pass.
  auto at_limit = review_legacy_id3(tag(2, many.substr(7)));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->tag.frames.size(), 65536u);
}

// Whatever the ordinary reader accepts, the review reads the same way,
// without notes.
TEST(LegacyReview, AgreesWithTheOrdinaryReader) {
  // The fixtures cover tags with no frames, UTF-16 text, padding, a picture with a status flag, a
  // chapter frame and a comment whose outer spaces must survive. None needs normalising, so raw
  // frames must come back byte for byte.
  const std::string fixtures[] = {
      tag(3, ""),
      tag(4, ""),
      tag(3, frame(3, "TIT2", "\x01\xFF\xFEx\0"s) + frame(3, "TXXX", "\0a\0b"s) + std::string(20, '\0')),
      tag(4, frame(4, "TIT2", "\x03x"s) + frame(4, "APIC", "\0image/png\0\x03\0zz"s, 0x40) +
                 frame(4, "CHAP", "c\0"s + std::string(16, '\0'))),
      tag(4, frame(4, "COMM", "\x03" "eng\0 spaced "s)),
  };
  for (const std::string& bytes : fixtures) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    Id3Tag ordinary = parsed(bytes);
    auto r = review_legacy_id3(bytes);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(notes_of(*r), "");
    EXPECT_EQ(r->tag.version, ordinary.version);
    EXPECT_EQ(r->tag.size, ordinary.size);
    // The sizes must agree before the loop indexes the review's frames, notes and source ids by
    // the ordinary reader's positions.
    ASSERT_EQ(r->tag.frames.size(), ordinary.frames.size());
    for (std::size_t i = 0; i < ordinary.frames.size(); ++i) {
      EXPECT_EQ(r->tag.frames[i].raw, ordinary.frames[i].raw);
      EXPECT_EQ(r->frame_notes[i], std::vector<std::string>{});
      EXPECT_EQ(r->source_frame_ids[i], ordinary.frames[i].id);
    }
    EXPECT_EQ(json::serialize(build_rich_report(r->tag)).size() > 0, true);
  }
}

TEST(LegacyReport, Version22Golden) {
  // The tag is 34 bytes: a header of 10, then 6 + 5 for the title and 6 + 7 for the artist. The
  // report's audioOffset is that source size; the converted frames, with ten-byte headers, would
  // end at 42.
  const std::string bytes = tag(2, v22_frame("TT2", "\0Song"s) + v22_frame("TP1", "\0Singer"s));
  auto report = build_legacy_report(bytes);
  ASSERT_TRUE(report) << report.error();
  const std::string text = json::serialize(*report);
  const std::string empty22 = R"("fields":{"title":"Song","artist":"Singer","album":"","year":"",)";
  EXPECT_NE(text.find(empty22), std::string::npos) << text;
  // The text is compared in pieces, so a failure points to one part of the report. Member order
  // counts, since the serialised form is matched as it stands.
  EXPECT_EQ(text.substr(0, text.find(R"(,"customNameStyle")")),
            R"({"chaptersVersion":3,"chapters":[],"chaptersWritable":true,"chaptersLimited":false,)"
            R"("chapterRecordCount":0,"chapterWarning":"","lyricsVersion":3,"lyrics":[],)"
            R"("lyricsWritable":true,"lyricsLimited":false,"lyricsRecordCount":0)");
  EXPECT_NE(text.find(R"("multiWritableFields":[],"customWritable":false,"customMultiple":false,"ok":true,)"
                      R"("audioOffset":34,)"),
            std::string::npos) << text;
  EXPECT_NE(text.find(R"("raw":[{"key":"TIT2","bytes":5,"flags":[0,0]},{"key":"TPE1","bytes":7,"flags":[0,0]}])"),
            std::string::npos);
  // A tag that needs conversion offers no writable fields or artwork, even though its values were
  // read without any warning.
  EXPECT_EQ(text.substr(text.find(R"("warnings")")),
            R"("warnings":[],"writableFields":[],"sourceVersion":2,"sourceFlags":0,)"
            R"("normalizationNotes":["ID3v2.2 frame identifiers/layout are converted to the target version"],)"
            R"("requiresConversion":true,"artworkWritable":false,"sourceFrameIds":["TT2","TP1"],)"
            R"("frameNormalization":[[],[]]})");
}

TEST(LegacyReport, ArtworkLimitsAndFailure) {
  // The image stops after the IHDR data, which gives a width of 2 and a height of 3; there is no
  // pixel data.
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x03\x08\x02\0\0\0"s;
  std::string frames = frame(3, "APIC", "\0image/png\0\x03\0"s + png);
  // With the picture this makes 600 frames, 599 of them custom text, so each of the lists checked
  // below has to be cut to 512.
  for (int i = 0; i < 599; ++i) frames += frame(3, "TXXX", "\0k"s + std::to_string(i) + "\0v"s);
  auto report = build_legacy_report(tag(3, frames, 0x20));
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->get("artwork")->as_array()[0].get("readOnly")->as_bool());
  EXPECT_EQ(report->get("sourceFrameIds")->as_array().size(), 512u);
  EXPECT_EQ(report->get("frameNormalization")->as_array().size(), 512u);
  EXPECT_EQ(report->get("raw")->as_array().size(), 512u);
  EXPECT_EQ(report->get("custom")->as_array().size(), 512u);
  EXPECT_EQ(report->get("sourceFlags")->as_unsigned(), 0x20u);

  // The full tag is 31 bytes: header 10, body 11, footer 10. Cutting at 30 removes the last footer
  // byte, and the appended text puts the character 3 in its place. The footer size then no longer
  // equals the header's 11, and the review's error must come back through the report unchanged.
  auto failed = build_legacy_report(with_footer("TIT2\0\0\0\x01\0\0x"s).substr(0, 30) + "3DI\x04\0\0\0\0\0\0"s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ID3 footer does not match the header");
}

// Hand-made legacy tags, each read once by mutagen to confirm what it
// holds; the review must find the same title and artist.
class MutagenLegacy : public MutagenTest {};

TEST_F(MutagenLegacy, HandMadeTagsMeanWhatTheReviewReads) {
  const std::string tit2_3 = frame(3, "TIT2", "\0Title \xE9"s);
  // FF E9 is Latin-1 text that looks like an MPEG sync pattern, so it must be escaped under
  // unsynchronisation and left alone without it.
  const std::string tpe1_3 = frame(3, "TPE1", "\0Art\xFF\xE9"s);
  const std::string tit2_4 = frame(4, "TIT2", "\x03Title \xC3\xA9"s);
  struct Fixture {
    std::string bytes;
    bool exiftool;  // mutagen drops frames with a grouping identity
  };
  // In the last fixture 09 is the group and 8 the data length: one encoding byte, three letters
  // and two two-byte UTF-8 characters.
  const Fixture fixtures[] = {
      {tag(2, v22_frame("TT2", "\0Title \xE9"s) + v22_frame("TP1", "\0Art\xFF\xE9"s)), false},
      // 2.3 whole-tag unsynchronisation: the stored FF E9 is escaped.
      {tag(3, "TIT2\0\0\0\x08\0\0\0Title \xE9TPE1\0\0\0\x06\0\0\0Art\xFF\0\xE9"s, 0x80), false},
      {tag(3, "\0\0\0\x0A\x80\0\0\0\0\0"s + be32(crc32_ieee(tit2_3 + tpe1_3)) + tit2_3 + tpe1_3, 0x40),
       false},
      {with_footer(tit2_4 + frame(4, "TPE1", "\x03" "Art\xC3\xBF\xC3\xA9"s)), false},
      {tag(4, tit2_4 + frame(4, "TPE1", "\x09\0\0\0\x08\x03" "Art\xC3\xBF\xC3\xA9"s, 0, 0x41)), true},
  };
  const std::string read = R"(
tags = m.ID3(path)
print(json.dumps({'title': str(tags.get('TIT2', '')), 'artist': str(tags.get('TPE1', ''))}))
)";
  int n = 0;
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(n);
    // A new file name for each fixture keeps one reader's input apart from the next.
    const std::filesystem::path path = file("legacy" + std::to_string(n++) + ".mp3");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it. The trailing 0x55 bytes lie outside the tag.
    std::ofstream(path, std::ios::binary) << fixture.bytes << std::string(16, '\x55');
    json::JsonValue want;
    if (fixture.exiftool) {
      // The skip leaves the whole test, not just this round. The fixture that needs exiftool is
      // last, so the others have been checked by then.
      if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
      want = parse_json(python(
          "import subprocess\nout = json.loads(subprocess.check_output(['exiftool', '-j', '-Title', "
          "'-Artist', path]))[0]\nprint(json.dumps({'title': out['Title'], 'artist': out['Artist']}))\n",
          path));
    } else {
      want = parse_json(python(read, path));
    }
    // The outside reader is held to fixed text first, so a badly made fixture fails here before
    // the review is compared with it.
    EXPECT_EQ(want.get("title")->as_string(), "Title \xC3\xA9");
    EXPECT_EQ(want.get("artist")->as_string(), "Art\xC3\xBF\xC3\xA9");
    auto report = build_legacy_report(fixture.bytes);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->get("fields")->get("title")->as_string(), want.get("title")->as_string());
    EXPECT_EQ(report->get("fields")->get("artist")->as_string(), want.get("artist")->as_string());
  }
}

}  // namespace
}  // namespace olnar::brelwick
