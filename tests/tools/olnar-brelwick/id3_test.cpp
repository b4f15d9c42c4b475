/*
 * Tests the reading and writing of ID3 tags: the header probe, the frame parser, the text decoders
 * and encoder, and the bodies of comment and user text frames. The small builders at the top
 * assemble tags byte by byte, so a table row can break one rule and name the exact error expected
 * for it. Later tests in the fixture let mutagen or mid3v2 write real files into a scratch
 * directory, then compare the parsed fields and user texts with known values or with what mutagen
 * itself reads back. Those tests skip when the tools are not installed, so a pass without them
 * covers the hand-built tags alone.
 */
#include "tools/olnar-brelwick/src/media/id3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::brelwick {
namespace {

using namespace std::string_literals;

// Spreads the low 28 bits over four bytes of seven bits each, highest first, so no byte has its
// top bit set. For example 257 becomes 00 00 02 01, because 2 * 128 + 1 = 257. Bits 28 and up are
// dropped, so callers must stay below 2^28.
std::string syncsafe(std::uint32_t v) {
  return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
          static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}

// Writes all 32 bits, eight to a byte, highest first. Here 257 becomes 00 00 01 01, which differs
// from the syncsafe form as soon as a size reaches 128.
std::string big_endian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// One frame as stored in a tag of `version`.
std::string frame(int version, std::string_view id, std::string_view body, char status = 0,
                  char format = 0) {
  // The stored size counts the body alone, not the ten bytes of frame header. Version 4 stores it
  // syncsafe; any other version passed in gets the plain form.
  auto size = static_cast<std::uint32_t>(body.size());
  return std::string(id) + (version == 4 ? syncsafe(size) : big_endian(size)) + status + format +
         std::string(body);
}

// A tag: header (version, revision, flags, syncsafe size) then the bytes.
std::string tag(int version, std::string_view frames, std::size_t padding = 0, char flags = 0,
                char revision = 0) {
  // The header size covers frames and padding but not the ten header bytes themselves, which is
  // why the parser's total is this number plus 10.
  auto size = static_cast<std::uint32_t>(frames.size() + padding);
  // The s suffix matters: adding a char to a bare literal would move a pointer instead of
  // appending a byte.
  return "ID3"s + static_cast<char>(version) + revision + flags + syncsafe(size) +
         std::string(frames) + std::string(padding, '\0');
}

// A value when `error` is null, else exactly that error.
template <typename T, typename Want>
void expect_outcome(const Result<T>& r, const Want& want, const char* error) {
  // The ASSERT checks come first because reading the value of a failed result, or the error of a
  // good one, is not valid. An ASSERT leaves just this helper, so a caller's loop goes on to its
  // next row.
  if (error == nullptr) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, want);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
}

// Comparing serialized text checks the order of the fields as well as their values.
std::string fields_json(const Id3Tag& t) { return json::serialize(t.fields); }

// Bytes that do not begin with the magic, or are too few to hold it, mean "no tag": size 0 and no
// error. Once the magic is there, any defect in the header is an error instead.
TEST(ProbeId3Header, SizesAndRefusals) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t size;
    const char* error;
  };
  // Rows with embedded zero bytes need the s suffix, since a plain literal would end at the first
  // NUL. The expected size is the syncsafe value plus 10: 02 01 gives 2 * 128 + 1 = 257, so 267.
  // The limit applies to the stored size and not to the total: 08 00 00 00 is 8 * 2^21 = 16777216,
  // exactly 16 MiB, and passes with a total of 16777226, while one more byte is refused.
  const Case cases[] = {
      {"empty", "", 0, nullptr},
      {"two bytes", "ID", 0, nullptr},
      {"other magic", "ID4\x04\0\0\0\0\0\0"s, 0, nullptr},
      {"nine bytes", "ID3\x04\0\0\0\0\0"s, 0, "Truncated ID3 header"},
      {"version 2", "ID3\x02\0\0\0\0\0\0"s, 0, "Unsupported ID3 version"},
      {"version 5", "ID3\x05\0\0\0\0\0\0"s, 0, "Unsupported ID3 version"},
      {"revision 1", "ID3\x04\x01\0\0\0\0\0"s, 0, "Unsupported ID3 version"},
      {"unsynchronisation", "ID3\x04\0\x80\0\0\0\0"s, 0,
       "ID3 header flags are unsupported; original file was preserved"},
      {"footer", "ID3\x04\0\x10\0\0\0\0"s, 0,
       "ID3 header flags are unsupported; original file was preserved"},
      {"size byte 0x80", "ID3\x03\0\0\0\0\x80\0"s, 0, "Invalid ID3 syncsafe size"},
      {"empty tag", "ID3\x03\0\0\0\0\0\0"s, 10, nullptr},
      {"size 257", "ID3\x04\0\0\0\0\x02\x01"s, 267, nullptr},
      {"16 MiB", "ID3\x04\0\0\x08\0\0\0"s, 16777226, nullptr},
      {"16 MiB + 1", "ID3\x04\0\0\x08\0\0\x01"s, 0, "ID3 tag exceeds the 16 MiB limit"},
      {"largest syncsafe", "ID3\x04\0\0\x7F\x7F\x7F\x7F"s, 0, "ID3 tag exceeds the 16 MiB limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = probe_id3_header(c.bytes);
    expect_outcome(r, c.size, c.error);
  }
  // Four bytes of seven one-bits give 28 one-bits, the largest value the form can hold.
  EXPECT_EQ(decode_syncsafe_u32("\x7F\x7F\x7F\x7F").value(), 0x0FFFFFFFu);
  // Four different byte values show that each byte lands at its own shift; a swapped pair would
  // change the sum.
  EXPECT_EQ(decode_syncsafe_u32("\x01\x02\x03\x04").value(), (1u << 21) + (2u << 14) + (3u << 7) + 4);
}

// The parser refuses a tag as a whole when one part of it is malformed or cannot be kept
// faithfully, rather than returning the frames it could read.
TEST(ParseId3Tag, RefusesWhatItDoesNotModel) {
  const std::string title = frame(4, "TIT2", "\x03Song"s);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // Each row is meant to trip one check. The title frame is 10 + 5 = 15 bytes, so its tag is 25
  // and cutting it to 15 leaves the header promising more than is there. A zero byte where a frame
  // should start begins the padding, after which every byte up to the tag end must be zero, even
  // if a well-formed frame follows. The comment of 3 bytes is one short of the encoding byte plus
  // the three-letter language. Flags are refused on TIT2 and COMM, whose contents the parser
  // decodes.
  const Case cases[] = {
      {"header error passes through", "ID3\x04\0\0\0\0"s, "Truncated ID3 header"},
      {"tag longer than the bytes", tag(4, title).substr(0, 15), "Truncated ID3 tag"},
      {"nonzero padding", tag(4, title + "\0\0\0\x01\0"s), "Nonzero ID3 padding"},
      {"padding then a frame", tag(4, "\0"s + title), "Nonzero ID3 padding"},
      {"frame header cut by the tag end", tag(4, title + "TALB\0\0"s),
       "Truncated ID3 frame header"},
      {"lower-case identifier", tag(4, frame(4, "TiT2", "\x03x"s)), "Invalid ID3 frame identifier"},
      {"blank in identifier", tag(4, frame(4, "TIT ", "\x03x"s)), "Invalid ID3 frame identifier"},
      {"frame size byte 0x80 in v4", tag(4, "TIT2\0\0\x80\x01\0\0\x03x"s),
       "Invalid ID3 syncsafe size"},
      {"frame size 0", tag(4, frame(4, "TIT2", "")), "Invalid or truncated ID3 frame"},
      {"frame beyond the tag", tag(4, "TIT2\0\0\0\x05\0\0\x03x"s), "Invalid or truncated ID3 frame"},
      {"v3 frame size beyond the tag", tag(3, "TIT2\x80\0\0\x02\0\0\x03x"s),
       "Invalid or truncated ID3 frame"},
      {"status flag on TIT2", tag(4, frame(4, "TIT2", "\x03x"s, 0x40)),
       "Flagged editable ID3 frames are unsupported; original file was preserved"},
      {"format flag on COMM", tag(3, frame(3, "COMM", "\x03" "eng\0x"s, 0, 0x02)),
       "Flagged editable ID3 frames are unsupported; original file was preserved"},
      {"text encoding 4", tag(4, frame(4, "TPE1", "\x04x"s)), "Unsupported ID3 text encoding"},
      {"UTF-16 without a mark", tag(3, frame(3, "TALB", "\x01x\0"s)),
       "UTF-16 ID3 text requires a BOM"},
      {"UTF-16 of odd length", tag(3, frame(3, "TALB", "\x01\xFF\xFEx\0y"s)),
       "Odd-length UTF-16 ID3 text"},
      {"UTF-16BE lone surrogate", tag(4, frame(4, "TCON", "\x02\xD8\x00\0x"s)),
       "Invalid UTF-16 ID3 text"},
      {"invalid UTF-8", tag(4, frame(4, "TRCK", "\x03\xC3"s)), "Invalid UTF-8 ID3 text"},
      {"comment of 3 bytes", tag(4, frame(4, "COMM", "\x03" "en"s)), "Truncated ID3 comment"},
      {"comment without terminator", tag(4, frame(4, "COMM", "\x03" "engdesc"s)),
       "Missing ID3 comment descriptor terminator"},
      {"UTF-16 comment with an unmarked empty description",
       tag(3, frame(3, "COMM", "\x01" "eng\0\0\xFF\xFEh\0"s)), "UTF-16 ID3 text requires a BOM"},
      {"comment text undecodable", tag(4, frame(4, "COMM", "\x03" "eng\0\xFF"s)),
       "Invalid UTF-8 ID3 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_id3_tag(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// Covers what happens when frames compete for one field. The second TIT2 replaces the first value,
// yet the title keeps its first place in the output; TDRC likewise replaces the year that TYER
// set.
TEST(ParseId3Tag, FramesAndBasicFields) {
  // Flags on a TXXX frame do not make the parser refuse the tag, unlike flags on TIT2 or COMM; the
  // frame is kept with its flags.
  const std::string txxx_flagged = frame(4, "TXXX", "\x03k\0v"s, 0x40, 0x01);
  // A comment with a real description must stay out of the comment field, though its frame is
  // still listed.
  const std::string comm_other = frame(4, "COMM", "\x03" "engnote\0ignored"s);
  // Some literals are split after \x03 because a hex escape swallows every hex digit that follows:
  // "\x03First" would read the F as part of the escape. The description of the later COMM is a
  // single blank, which counts as empty, so its text becomes the comment. The APIC body is not
  // valid text in any encoding and passes because it is not decoded.
  const std::string frames = frame(4, "TIT2", "\x03" "First"s) + frame(4, "TYER", "\x03" "1999"s) +
                             frame(4, "TPE1", "\x00 Art\xE9 \0"s) + txxx_flagged + comm_other +
                             frame(4, "TIT2", "\x03Second"s) + frame(4, "TDRC", "\x03" "2001"s) +
                             frame(4, "COMM", "\x03" "eng \0Said"s) +
                             frame(4, "APIC", "\xFF\xFF"s, 0x20);
  // Seven bytes of padding and some trailing audio follow the frames. The padding counts towards
  // the size and the audio does not.
  const std::string bytes = tag(4, frames, 7) + "audio after the tag";
  auto r = parse_id3_tag(bytes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size, 10 + frames.size() + 7);
  EXPECT_EQ(r->version, 4);
  EXPECT_EQ(fields_json(*r),
            R"({"title":"Second","year":"2001","artist":"Art)" "\xC3\xA9" R"(","comment":"Said"})");
  EXPECT_EQ(r->comments, std::vector<std::string>{"Said"});
  // All nine frames are listed in file order, including the superseded TIT2 and those that feed no
  // field. The indexes used below rely on that order.
  ASSERT_EQ(r->frames.size(), 9u);
  const Id3Frame& flagged = r->frames[3];
  EXPECT_EQ(flagged.id, "TXXX");
  // The raw bytes include the ten-byte frame header, so a frame can be written back unchanged;
  // body() starts after that header.
  EXPECT_EQ(flagged.raw, txxx_flagged);
  EXPECT_EQ(flagged.body(), "\x03k\0v"s);
  EXPECT_EQ(flagged.status_flags, 0x40);
  EXPECT_EQ(flagged.format_flags, 0x01);
  EXPECT_EQ(r->frames[4].raw, comm_other);
  EXPECT_EQ(r->frames[8].id, "APIC");

  // No tag, and a tag of padding only.
  auto none = parse_id3_tag("RIFF....");
  ASSERT_TRUE(none);
  // Size 0 marks an absent tag, for which version 4 is reported. A tag of padding alone still has
  // a size, 10 + 100 = 110 below, and keeps its own version.
  EXPECT_EQ(none->size, 0u);
  EXPECT_EQ(none->version, 4);
  EXPECT_TRUE(none->frames.empty());
  EXPECT_EQ(fields_json(*none), "{}");
  auto padding = parse_id3_tag(tag(3, "", 100));
  ASSERT_TRUE(padding);
  EXPECT_EQ(padding->size, 110u);
  EXPECT_EQ(padding->version, 3);
}

// Reading the size with the wrong rule still gives a plausible number, so this test fixes the rule
// for each version with the same four bytes.
TEST(ParseId3Tag, FrameSizeIsSyncsafeInV4AndPlainInV3) {
  // The size bytes 00 00 01 00: 256 in a v3 tag, 128 in a v4 tag.
  const std::string body = "\x03" + std::string(255, 'a');
  // The body is the encoding byte plus 255 letters, 256 bytes in all, so the frame ends exactly at
  // the tag end.
  const std::string v3 = tag(3, "TIT2\0\0\x01\0\0\0"s + body);
  auto r3 = parse_id3_tag(v3);
  ASSERT_TRUE(r3) << r3.error();
  EXPECT_EQ(r3->frames[0].body().size(), 256u);

  // The 128 zero bytes after the frame bring the tag to a length at which a plain reading, 256,
  // would fit too. It would swallow the zeros into the body, so the body size is what tells the
  // two readings apart. This TXXX body has no terminator after its description, and the tag still
  // parses: user texts are decoded later, on request.
  const std::string v4 = tag(4, "TXXX\0\0\x01\0\0\0"s + body.substr(0, 128) + std::string(128, '\0'));
  auto r4 = parse_id3_tag(v4);
  ASSERT_TRUE(r4) << r4.error();
  EXPECT_EQ(r4->frames[0].body().size(), 128u);
  EXPECT_EQ(r4->frames.size(), 1u) << "the rest is padding";
}

// Each frame is 10 + 1 = 11 bytes, so 65536 of them make 720896 bytes. That is far below the 16
// MiB limit, so the frame count is the check that answers for the one extra frame.
TEST(ParseId3Tag, AtMost65536Frames) {
  const std::string one = frame(3, "PRIV", "x");
  std::string frames;
  for (int i = 0; i < 65536; ++i) frames += one;
  auto ok = parse_id3_tag(tag(3, frames));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->frames.size(), 65536u);
  auto over = parse_id3_tag(tag(3, frames + one));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Too many ID3 frames");
}

// Decoding one text: trailing NULs go, inner ones stay, and every result is UTF-8.
TEST(Id3Text, DecodeEachEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint8_t encoding;
    std::string text;   // when error is null
    const char* error;
  };
  // For encoding 1 the byte-order mark is checked before the length, so a single byte reports the
  // missing mark and not the odd length. A mark with nothing after it is a valid empty text, while
  // no bytes at all is an error. The surrogate pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
  // = U+1F600. Encoding 2 has a fixed byte order, so a leading FEFF is content and is kept. An
  // unknown encoding is refused even for empty bytes.
  const Case cases[] = {
      {"latin-1", "caf\xE9 \xFF"s, 0, "caf\xC3\xA9 \xC3\xBF", nullptr},
      {"latin-1 trailing NULs", "ab\0\0\0"s, 0, "ab", nullptr},
      {"latin-1 inner NUL kept", "a\0b"s, 0, "a\0b"s, nullptr},
      {"UTF-16 little-endian", "\xFF\xFE" "A\0\xE9\0"s, 1, "A\xC3\xA9", nullptr},
      {"UTF-16 big-endian mark", "\xFE\xFF\0A\0\xE9"s, 1, "A\xC3\xA9", nullptr},
      {"UTF-16 surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, 1, "\xF0\x9F\x98\x80", nullptr},
      {"UTF-16 trailing NUL", "\xFF\xFE" "A\0\0\0"s, 1, "A", nullptr},
      {"UTF-16 mark only", "\xFF\xFE", 1, "", nullptr},
      {"UTF-16 empty", "", 1, "", "UTF-16 ID3 text requires a BOM"},
      {"UTF-16 one byte", "\xFF", 1, "", "UTF-16 ID3 text requires a BOM"},
      {"UTF-16 no mark", "A\0"s, 1, "", "UTF-16 ID3 text requires a BOM"},
      {"UTF-16 odd", "\xFF\xFE" "A"s, 1, "", "Odd-length UTF-16 ID3 text"},
      {"UTF-16 lone low surrogate", "\xFF\xFE\x00\xDC"s, 1, "", "Invalid UTF-16 ID3 text"},
      {"UTF-16 high surrogate at the end", "\xFF\xFE" "A\0\x3D\xD8"s, 1, "",
       "Invalid UTF-16 ID3 text"},
      {"UTF-16 high surrogate then a letter", "\xFF\xFE\x3D\xD8" "A\0"s, 1, "",
       "Invalid UTF-16 ID3 text"},
      {"UTF-16BE", "\0A\x00\xE9"s, 2, "A\xC3\xA9", nullptr},
      {"UTF-16BE keeps a leading FEFF", "\xFE\xFF\0A"s, 2, "\xEF\xBB\xBF" "A", nullptr},
      {"UTF-16BE odd", "\0A\0"s, 2, "", "Odd-length UTF-16 ID3 text"},
      {"UTF-8", "\xE2\x82\xAC\0"s, 3, "\xE2\x82\xAC", nullptr},
      {"UTF-8 overlong", "\xC0\xAF", 3, "", "Invalid UTF-8 ID3 text"},
      {"encoding 4", "abc", 4, "", "Unsupported ID3 text encoding"},
      {"encoding 255", "", 255, "", "Unsupported ID3 text encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_id3_text(c.bytes, c.encoding);
    expect_outcome(r, c.text, c.error);
  }
  // Only the frame decoding trims White_Space.
  EXPECT_EQ(decode_id3_text("abc \0"s, 0).value(), "abc ");
  // The trailing NUL has to go first, or the blank before it would not be at the end and would
  // survive the trim.
  EXPECT_EQ(decode_text_frame("abc \0"s, 0).value(), "abc");
  // The trim is not limited to ASCII: E3 80 80 is U+3000 and C2 A0 is U+00A0.
  EXPECT_EQ(decode_text_frame("\xE3\x80\x80x\xC2\xA0"s, 3).value(), "x");
}

// The encoder picks the encoding from the tag version and puts its number in front as the first
// byte: 1, UTF-16 with a little-endian mark, for version 3, and 3, UTF-8 without a mark, for
// version 4. No terminator is added.
TEST(Id3Text, EncodeGivesGoldenBytesAndDecodesBack) {
  EXPECT_EQ(encode_id3_text("\xC3\xA9", 3), "\x01\xFF\xFE\xE9\x00"s);
  EXPECT_EQ(encode_id3_text("\xC3\xA9", 4), "\x03\xC3\xA9"s);
  EXPECT_EQ(encode_id3_text("\xF0\x9F\x98\x80", 3), "\x01\xFF\xFE\x3D\xD8\x00\xDE"s);
  // An empty version 3 text still carries the mark, because the decoder refuses encoding 1 without
  // one.
  EXPECT_EQ(encode_id3_text("", 3), "\x01\xFF\xFE"s);
  EXPECT_EQ(encode_id3_text("", 4), "\x03"s);
  // The round trip holds for blanks at the ends and for an inner NUL. A text that ends in NUL
  // would not come back, since decoding drops trailing NULs, so none is listed.
  const std::string texts[] = {"", "plain", "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87",
                               "\xF0\x9F\x8E\xA4 karaoke", "a\0b"s, " padded "};
  for (const std::string& t : texts)
    for (std::uint8_t version : {3, 4}) {
      std::string body = encode_id3_text(t, version);
      // The first byte of the encoded body selects the encoding and the rest is the text, the same
      // split a text frame uses.
      auto back = decode_id3_text(std::string_view(body).substr(1), static_cast<std::uint8_t>(body[0]));
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, t) << int{version};
    }
}

TEST(Id3Text, TerminatorsAndComments) {
  struct Split {
    std::string bytes;
    std::uint8_t encoding;
    std::string before, after;
    bool found;
  };
  // The split happens at the first terminator and removes just that one, so anything after it,
  // further zeros included, goes into the second part. In UTF-16 the zero pair must start at an
  // even offset: "a\0\0b" consists of the units 61 00 and 00 62, neither of them zero. Marks stay
  // in the parts. An unknown encoding such as 9 is split at a single zero byte here, because
  // refusing it is left to the decoders.
  const Split splits[] = {
      {"ab\0cd"s, 0, "ab", "cd", true},
      {"ab\0"s, 3, "ab", "", true},
      {"abcd", 0, "", "", false},
      {"\xFF\xFE" "a\0\0\0b\0"s, 1, "\xFF\xFE" "a\0"s, "b\0"s, true},
      // A zero pair at an odd offset is no terminator.
      {"a\0\0b"s, 2, "a\0\0b"s, "", false},
      {"\0a\0\0\0\0"s, 2, "\0a"s, "\0\0"s, true},
      {"x\0y"s, 9, "x", "y", true},
  };
  for (const Split& s : splits) {
    auto r = split_at_terminator(s.bytes, s.encoding);
    ASSERT_EQ(r.has_value(), s.found) << s.bytes;
    if (r) {
      EXPECT_EQ(r->first, s.before);
      EXPECT_EQ(r->second, s.after);
    } else {
      EXPECT_EQ(r.error(), "Missing text terminator");
    }
  }
  // The parts are views into the body, which must outlive them.
  const std::string utf16_body = "\x01" "eng\xFF\xFE" "d\0\0\0\xFF\xFE" "t\0"s;
  // The encoding byte and the three language letters are skipped and the split starts at the fifth
  // byte. Both parts keep their own marks, so each can be decoded separately.
  auto comm = split_comment_body(utf16_body);
  ASSERT_TRUE(comm) << comm.error();
  EXPECT_EQ(comm->first, "\xFF\xFE" "d\0"s);
  EXPECT_EQ(comm->second, "\xFF\xFE" "t\0"s);
  const std::string plain_body = "\x00" "eng\0"s;
  // Nothing after the terminator is a valid empty comment; a missing terminator is an error, as
  // the checks below show.
  auto plain = split_comment_body(plain_body);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->first, "");
  EXPECT_EQ(plain->second, "");
  // A temporary body is enough here because only the error is read and no view into the body is
  // used.
  EXPECT_EQ(split_comment_body("\x00" "eng"s).error(), "Missing ID3 comment descriptor terminator");
  EXPECT_EQ(split_comment_body("\x00" "en"s).error(), "Truncated ID3 comment");
}

// A frame with several UTF-16 values may carry a mark on the first value alone. The third argument
// is that first value, whose mark decides the byte order of a value without one.
TEST(Id3Text, ValuesTakeTheFirstValuesMark) {
  struct Case {
    const char* name;
    std::string value;
    std::uint8_t encoding;
    std::string first;
    std::string text;
    const char* error;
  };
  // The encoding is checked before the shortcut for empty values, so an empty value with encoding
  // 4 still fails. With encoding 1 an empty value is accepted here, although decode_id3_text
  // refuses empty bytes. A value's own mark beats the borrowed one. In the Latin-1 row the FF FE
  // of the first value has no effect, as marks matter to encoding 1 alone.
  const Case cases[] = {
      {"encoding checked first", "", 4, "", "", "Unsupported ID3 text encoding"},
      {"empty UTF-16 value", "", 1, "", "", nullptr},
      {"little-endian mark of the first", "A\0"s, 1, "\xFF\xFE" "x\0"s, "A", nullptr},
      {"big-endian mark of the first", "\0A\0\0"s, 1, "\xFE\xFF\0x"s, "A", nullptr},
      {"own mark wins", "\xFE\xFF\0B"s, 1, "\xFF\xFE" "x\0"s, "B", nullptr},
      {"no mark anywhere", "A\0"s, 1, "A\0"s, "", "UTF-16 ID3 text requires a BOM"},
      {"borrowed mark, odd value", "A\0B"s, 1, "\xFF\xFE"s, "", "Odd-length UTF-16 ID3 text"},
      {"latin-1", "\xE9"s, 0, "\xFF\xFE"s, "\xC3\xA9", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_id3_value(c.value, c.encoding, c.first);
    expect_outcome(r, c.text, c.error);
  }
}

TEST(Id3Text, ValueLists) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    std::uint8_t encoding;
    List values;
    const char* error;
  };
  // One terminator at the end closes the last value and does not start a new one, so "a\0b\0" has
  // two values, while "a\0\0" has a second, empty one. Empty text is a list of one empty value,
  // not an empty list. A single undecodable value fails the whole list.
  const Case cases[] = {
      {"two values, final terminator", "a\0b\0"s, 0, {"a", "b"}, nullptr},
      {"two terminators", "a\0\0"s, 0, {"a", ""}, nullptr},
      {"no terminator", "a", 3, {"a"}, nullptr},
      {"empty", "", 3, {""}, nullptr},
      {"UTF-16 values share the mark", "\xFF\xFE" "a\0\0\0b\0\0\0"s, 1, {"a", "b"}, nullptr},
      {"UTF-16 value with its own mark", "\xFF\xFE" "a\0\0\0\xFE\xFF\0b"s, 1, {"a", "b"}, nullptr},
      {"UTF-16BE", "\0a\0\0\0b"s, 2, {"a", "b"}, nullptr},
      {"a bad second value", "a\0\xFF"s, 3, {}, "Invalid UTF-8 ID3 text"},
      {"encoding 7", "a\0b"s, 7, {}, "Unsupported ID3 text encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_id3_value_list(c.text, c.encoding);
    expect_outcome(r, c.values, c.error);
  }

  std::string many;
  for (std::size_t i = 0; i < kMaxId3TextValues; ++i) many += "v\0"s;
  auto at_limit = decode_id3_value_list(many, 0);  // the final terminator adds nothing
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), kMaxId3TextValues);
  // The extra letter follows the last terminator and so becomes one value more than the limit
  // allows.
  EXPECT_EQ(decode_id3_value_list(many + "v", 0).error(), "Too many text values");

  // The mark source lends its mark to a text that has none.
  EXPECT_EQ(decode_id3_values_with_bom("a\0\0\0b\0"s, 1, "\xFE\xFF"s).value(),
            (List{"\xE6\x84\x80", "\xE6\x88\x80"}));
  // Read little-endian, the same bytes are plain letters; under the big-endian mark above, 61 00
  // was U+6100. Only the third argument differs between the two calls.
  EXPECT_EQ(decode_id3_values_with_bom("a\0\0\0b\0"s, 1, "\xFF\xFE"s).value(), (List{"a", "b"}));
  // A mark source that itself has no mark cannot settle the byte order, so the text is refused and
  // no order is assumed.
  EXPECT_EQ(decode_id3_values_with_bom("a\0\0\0b\0"s, 1, "ab").error(),
            "UTF-16 ID3 text requires a BOM");
  EXPECT_EQ(decode_id3_values_with_bom("a\0b"s, 0, "\xFF\xFE"s).value(), (List{"a", "b"}));
}

// A user text body is the encoding byte, a terminated description and then a list of values, which
// are returned joined with U+0000.
TEST(Id3Text, UserTextFrames) {
  struct Case {
    const char* name;
    std::string body;
    std::string description, value;
    const char* error;
  };
  // The description must be terminated, but the value may be missing altogether and is then empty.
  // In UTF-16 the values without a mark follow the description's mark. Where values have marks of
  // their own, each is decoded by its own and the mark is removed, so "a" little-endian and "b"
  // big-endian join to "a\0b".
  const Case cases[] = {
      {"empty body", "", "", "", "Empty user text"},
      {"unterminated description", "\x03" "desc"s, "", "", "Missing text terminator"},
      {"one value", "\x03KARAOKE_PROVIDER\0SF"s, "KARAOKE_PROVIDER", "SF", nullptr},
      {"no value", "\x00" "D\0"s, "D", "", nullptr},
      {"several values", "\x03" "D\0a\0b\0"s, "D", "a\0b"s, nullptr},
      {"UTF-16 values take the description's mark",
       "\x01\xFF\xFE" "D\0\0\0a\0\0\0b\0"s, "D", "a\0b"s, nullptr},
      {"UTF-16 big-endian description mark", "\x01\xFE\xFF\0D\0\0\0a"s, "D", "a", nullptr},
      {"UTF-16 values with their own marks",
       "\x01\xFF\xFE" "D\0\0\0\xFF\xFE" "a\0\0\0\xFE\xFF\0b\0\0"s, "D", "a\0b"s, nullptr},
      {"UTF-16 without any mark", "\x01" "D\0\0\0a\0"s, "", "", "UTF-16 ID3 text requires a BOM"},
      {"encoding 5", "\x05" "D\0v"s, "", "", "Unsupported ID3 text encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_txxx_body(c.body);
    // Two members are compared here, so the shared single-value helper does not fit.
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->description, c.description);
      EXPECT_EQ(r->value, c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Binary mode keeps the bytes exact. A file that cannot be opened comes back as an empty string
// with no error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tags written by mutagen at test time.
class MutagenTags : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all, so the bodies may rely on Python
    // and mutagen being there.
    if (std::system("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "mutagen is not installed for /usr/bin/python3";
    // The process id keeps test processes that run at the same time out of each other's directory.
    // Tests within one process reuse the name, which works because TearDown removes the directory
    // after each.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("brelwick-id3-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs a Python body with `path` bound to a fresh file that holds a few
  // bytes of fake audio, and returns the file.
  std::string run(const std::string& name, const std::string& body) {
    std::filesystem::path file = dir_ / name;
    std::filesystem::path script = dir_ / (name + ".py");
    // The stream is a temporary, so it is closed and flushed at the end of the statement, before
    // Python opens the file. The same holds for the script below.
    std::ofstream(file, std::ios::binary) << std::string(64, '\x55');
    std::ofstream(script) << "import sys\nfrom mutagen.id3 import (ID3, TIT2, TPE1, TALB, TDRC, TRCK, TCON, COMM, "
                            "TXXX, Encoding)\npath = sys.argv[1]\n" << body;
    // Single quotes let the paths contain blanks, so a name passed in must not contain a single
    // quote.
    std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
    // A function that returns a value cannot use ASSERT, so a failing script is recorded here and
    // the caller goes on with whatever the file holds.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(file);
  }

  // Decodes every TXXX frame and sorts the pairs, because the order of the frames in the file is
  // mutagen's choice. A frame that fails to decode is reported as a test failure and left out.
  std::vector<std::pair<std::string, std::string>> user_texts(const Id3Tag& t) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Id3Frame& f : t.frames)
      if (f.id == "TXXX") {
        auto u = decode_txxx_frame(f);
        EXPECT_TRUE(u) << u.error();
        if (u) out.emplace_back(u->description, u->value);
      }
    std::sort(out.begin(), out.end());
    return out;
  }

  // An absent or non-string field becomes a marker text, so the comparison fails with a readable
  // message and no null pointer is followed.
  static std::string field(const Id3Tag& t, std::string_view name) {
    const json::JsonValue* v = t.fields.get(name);
    return v && v->is_string() ? v->as_string() : "<missing>";
  }

  std::filesystem::path dir_;
};

const char* const kMutagenFrames = R"(
tags = ID3()
tags.add(TIT2(encoding=Encoding.UTF8, text=['T\u00eftle \U0001F3A4']))
tags.add(TPE1(encoding=Encoding.UTF16, text=['Art\u00e9']))
tags.add(TALB(encoding=Encoding.UTF16BE, text=['Alb\u00fcm']))
tags.add(TDRC(encoding=Encoding.LATIN1, text=['2021']))
tags.add(TRCK(encoding=Encoding.LATIN1, text=['3/12']))
tags.add(TCON(encoding=Encoding.UTF8, text=['Karaoke']))
tags.add(COMM(encoding=Encoding.UTF16, lang='eng', desc='', text=['Sung \u00e0 deux']))
tags.add(COMM(encoding=Encoding.UTF8, lang='eng', desc='note', text=['not the comment']))
tags.add(TXXX(encoding=Encoding.UTF8, desc='KARAOKE_PROVIDER', text=['SF']))
tags.add(TXXX(encoding=Encoding.UTF16, desc='MULTI', text=['one', 'tw\u00f6', 'three']))
)";

TEST_F(MutagenTags, Version4) {
  std::string bytes = run("v4.mp3", std::string(kMutagenFrames) + "tags.save(path, v2_version=4)\n");
  auto t = parse_id3_tag(bytes);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->version, 4);
  EXPECT_EQ(bytes.substr(t->size), std::string(64, '\x55')) << "the tag ends where audio starts";
  EXPECT_EQ(field(*t, "title"), "T\xC3\xAFtle \xF0\x9F\x8E\xA4");
  EXPECT_EQ(field(*t, "artist"), "Art\xC3\xA9");
  EXPECT_EQ(field(*t, "album"), "Alb\xC3\xBCm");
  EXPECT_EQ(field(*t, "year"), "2021");
  EXPECT_EQ(field(*t, "track"), "3/12");
  EXPECT_EQ(field(*t, "genre"), "Karaoke");
  EXPECT_EQ(field(*t, "comment"), "Sung \xC3\xA0 deux");
  // Seven fields and no more: neither the user texts nor the described comment adds one.
  EXPECT_EQ(t->fields.as_object().size(), 7u);
  EXPECT_EQ(user_texts(*t), (std::vector<std::pair<std::string, std::string>>{
                                {"KARAOKE_PROVIDER", "SF"}, {"MULTI", "one\0tw\xC3\xB6\0three"s}}));
}

TEST_F(MutagenTags, Version3) {
  // Version 3 has no UTF-8 or UTF-16BE: mutagen writes UTF-16 with marks,
  // and TYER for the date. Several values stay NUL-separated.
  std::string bytes = run("v3.mp3", std::string(kMutagenFrames) +
                                        "tags.update_to_v23()\n"
                                        "tags.save(path, v2_version=3, v23_sep=None)\n");
  auto t = parse_id3_tag(bytes);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->version, 3);
  // Confirms that the file contains TYER. Without this, the year check below would also pass on a
  // TDRC frame.
  bool has_tyer = false;
  for (const Id3Frame& fr : t->frames) has_tyer |= fr.id == "TYER";
  EXPECT_TRUE(has_tyer);
  EXPECT_EQ(field(*t, "title"), "T\xC3\xAFtle \xF0\x9F\x8E\xA4");
  EXPECT_EQ(field(*t, "album"), "Alb\xC3\xBCm");
  EXPECT_EQ(field(*t, "year"), "2021");
  EXPECT_EQ(field(*t, "comment"), "Sung \xC3\xA0 deux");
  EXPECT_EQ(user_texts(*t), (std::vector<std::pair<std::string, std::string>>{
                                {"KARAOKE_PROVIDER", "SF"}, {"MULTI", "one\0tw\xC3\xB6\0three"s}}));
}

TEST_F(MutagenTags, Mid3v2CommandLine) {
  // The command line tool can be missing even where the Python module is installed, so it has its
  // own check.
  if (std::system("command -v mid3v2 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mid3v2";
  std::filesystem::path file = dir_ / "cli.mp3";
  std::ofstream(file, std::ios::binary) << std::string(32, '\x55');
  // The blanks around the title are deliberate: the expected "Song" shows that they are trimmed on
  // parsing.
  std::string cmd = "mid3v2 -t ' Song ' -a Singer -y 2019 -g Pop -c 'Hi there' "
                    "--TXXX 'KARAOKE_PROVIDER:ZM' '" + file.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto t = parse_id3_tag(read_file(file));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(json::serialize(t->fields),
            R"({"title":"Song","artist":"Singer","year":"2019","genre":"Pop","comment":"Hi there"})")
      << "fields follow the order mid3v2 wrote them in";
  EXPECT_EQ(user_texts(*t),
            (std::vector<std::pair<std::string, std::string>>{{"KARAOKE_PROVIDER", "ZM"}}));
}

// Random tags written by mutagen; the expected fields and user texts are
// what mutagen reads back from each file. A text frame is one text here:
// its values joined with U+0000, where with encoding 1 every value after the
// first keeps the byte-order mark mutagen writes in front of it (U+FEFF);
// trailing U+0000 are dropped and blanks trimmed.
const char* const kRandomTags = R"(
import json, os, random
from mutagen.id3 import Frames
random.seed(1217)
out_dir = os.path.dirname(path)
WIDE = 'abcXYZ 019-\u00e9\u00fc\u00df\u03a9\u0436\u4e2d\U0001F600\U0001F3A4'
LATIN = 'abcXYZ 019-\u00e9\u00fc\u00df\u00ff'
BLANKS = ' \u00a0\u3000'
def text(alphabet, allow_empty=False):
    n = random.randint(0 if allow_empty else 1, 12)
    blanks = ' \u00a0' if alphabet == LATIN else BLANKS
    return ''.join(random.choice(alphabet + blanks) for _ in range(n))
def values(alphabet):
    return [text(alphabet, True) for _ in range(random.choice([1, 1, 2, 3]))]
def shown(frame):
    sep = '\0\ufeff' if frame.encoding == 1 else '\0'
    return sep.join(str(v) for v in frame.text).rstrip('\0').strip(BLANKS)
cases = []
for i in range(40):
    version = 4 if i % 4 else 3
    encodings = [0, 1, 2, 3] if version == 4 else [0, 1]
    tags = ID3()
    for fid in ['TIT2', 'TPE1', 'TALB', 'TRCK', 'TCON']:
        if random.random() < 0.7:
            enc = random.choice(encodings)
            vals = values(LATIN if enc == 0 else WIDE)
            # mutagen reads empty genre values back as nothing at all.
            if version == 3 or fid == 'TCON': vals = [text(LATIN if enc == 0 else WIDE)]
            tags.add(Frames[fid](encoding=enc, text=vals))
    if random.random() < 0.5:
        tags.add(Frames['TDRC'](encoding=0, text=[str(random.randint(1950, 2030))]))
    for k in range(random.randint(0, 3)):
        enc = random.choice(encodings)
        alphabet = LATIN if enc == 0 else WIDE
        vals = values(alphabet)
        if version == 3: vals = vals[:1]
        tags.add(Frames['TXXX'](encoding=enc, desc='D%d ' % k + text(alphabet), text=vals))
    for k in range(random.randint(0, 2)):
        enc = random.choice(encodings)
        desc = random.choice(['', ' ', '\u00a0 ', 'note']) if k == 0 else 'other'
        tags.add(Frames['COMM'](encoding=enc, lang='eng', desc=desc,
                                text=[text(LATIN if enc == 0 else WIDE)]))
    name = os.path.join(out_dir, 'random%d.mp3' % i)
    with open(name, 'wb') as f: f.write(b'\x55' * 16)
    if version == 3:
        tags.update_to_v23()
        tags.save(name, v2_version=3, v23_sep=None)
    else:
        tags.save(name, v2_version=4)
    back = ID3(name)
    fields, user = {}, []
    for fid, field in [('TIT2', 'title'), ('TPE1', 'artist'), ('TALB', 'album'),
                       ('TRCK', 'track'), ('TCON', 'genre'), ('TDRC', 'year'),
                       ('TYER', 'year')]:
        if fid in back: fields[field] = shown(back[fid])
    for frame in back.getall('COMM'):
        if frame.desc.strip(BLANKS) == '': fields['comment'] = shown(frame)
    for frame in back.getall('TXXX'):
        user.append([frame.desc, '\0'.join(frame.text)])
    cases.append({'file': name, 'version': version, 'fields': fields,
                  'user': sorted(user)})
with open(path, 'w') as f: json.dump(cases, f)
)";

// The script seeds its generator with a fixed number so that the cases are repeatable. Every
// fourth of the 40 files is version 3, which makes 10 of them against 30 of version 4.
TEST_F(MutagenTags, RandomTagsAgreeWithWhatMutagenWrote) {
  // Here the file bound to path is the JSON report: its fake audio is overwritten by the script's
  // last line. The script derives its output directory from path, so the random files land beside
  // the report.
  run("cases.json", std::string("from mutagen.id3 import Frames\n") + kRandomTags);
  auto cases = json::parse(read_file(dir_ / "cases.json"));
  ASSERT_TRUE(cases) << cases.error().display();
  // Without the count, an empty report would let the loop below pass with nothing compared.
  ASSERT_EQ(cases->as_array().size(), 40u);
  for (const json::JsonValue& c : cases->as_array()) {
    const std::string& file = c.get("file")->as_string();
    SCOPED_TRACE(file);
    auto t = parse_id3_tag(read_file(file));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->version, c.get("version")->as_unsigned());
    // Field order is the order of the frames, which mutagen chooses; compare
    // as sets.
    EXPECT_EQ(t->fields, *c.get("fields")) << json::serialize(t->fields) << " vs "
                                           << json::serialize(*c.get("fields"));
    // Python has already sorted these pairs by code point. Comparing UTF-8 strings byte by byte
    // gives the same order, so they match the sorted user_texts without being sorted again.
    std::vector<std::pair<std::string, std::string>> want;
    for (const json::JsonValue& u : c.get("user")->as_array())
      want.emplace_back(u.as_array()[0].as_string(), u.as_array()[1].as_string());
    EXPECT_EQ(user_texts(*t), want);
  }
}

}  // namespace
}  // namespace olnar::brelwick
