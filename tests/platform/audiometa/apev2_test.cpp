/*
 * Checks how APEv2 tags at the end of an audio stream are found, parsed, edited and written. Small
 * builders assemble tag bytes field by field, so an error shared by the library's writer and
 * reader cannot cancel out. The reading tests put such bytes behind some audio in a MemoryStream,
 * call read_ape_tag in strict or lenient mode and compare span, items or error text; the writing
 * tests compare the entire stream afterwards. The last test exchanges files with Python's mutagen
 * in a directory of its own and is skipped where mutagen cannot be imported.
 */
#include "platform/audiometa/apev2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace olnar::audiometa {
namespace {

using ::testing::ElementsAre;

// ---- Hand-made tag bytes, independent of the serialiser ----------------

std::string le32(std::uint32_t v) {
  // Shifting gives little-endian bytes whatever the host's order: 2000 is 0x7D0 and becomes D0 07
  // 00 00.
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

std::string item_bytes(std::uint32_t flags, std::string_view key, std::string_view value) {
  // The size field counts the value alone, without key or terminator. An item "Title" with value
  // "T" stores size 1 and takes 4 + 4 + 5 + 1 + 1 = 15 bytes. The terminator is built by count
  // because a "\0" literal would append nothing.
  return le32(static_cast<std::uint32_t>(value.size())) + le32(flags) + std::string(key) +
         std::string(1, '\0') + std::string(value);
}

std::string frame(std::uint32_t version, std::uint32_t size, std::uint32_t count,
                  std::uint32_t flags) {
  // Header and footer share this layout of 32 bytes: 8 for the mark, 16 for the four numbers, and
  // 8 reserved bytes at index 24 to 31.
  return "APETAGEX" + le32(version) + le32(size) + le32(count) + le32(flags) +
         std::string(8, '\0');
}

// A tag with header and footer around `body` holding `count` items.
std::string tag_bytes(const std::string& body, std::uint32_t count, bool read_only = false) {
  // The stored size covers the items and the footer but not the header. A 15-byte body stores 47,
  // although the whole tag takes 79 bytes.
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  // Bit 31 promises a header and bit 0 means read-only. Bit 29, added for the first frame only,
  // marks that frame as the header; otherwise the two frames are identical.
  const std::uint32_t flags = 0xC0000000u | (read_only ? 1u : 0u);
  return frame(2000, size, count, flags | 0x20000000u) + body + frame(2000, size, count, flags);
}

std::string id3v1_tail() {
  // The mark "TAG" at exactly 128 bytes before the end is what makes this a tail; the other 125
  // bytes are filler.
  std::string t = "TAG";
  t.resize(128, 'x');
  return t;
}

// A tag of one Comment item whose bytes hold "TAG" 128 bytes before the
// tag's end: header 32 + item header 16 ("Comment") puts value index i at
// tag offset 48 + i; the tag is 64 + 16 + 200 = 280 bytes, so length - 128 is
// value index 104.
std::string tag_with_tag_at_minus_128() {
  std::string value(200, 'x');
  // Overwriting three bytes keeps the value at 200, on which the offsets worked out above depend.
  value.replace(104, 3, "TAG");
  return tag_bytes(item_bytes(0, "Comment", value), 1);
}

// What the tests compare of an item. The well_formed mark is left out, so an equal list says
// nothing about it.
struct KV {
  std::string key;
  std::string value;
  std::uint32_t flags;
  bool operator==(const KV&) const = default;
};
// GoogleTest finds this by argument lookup when a comparison fails. PrintToString escapes NUL and
// other raw bytes, which would otherwise garble the message.
void PrintTo(const KV& kv, std::ostream* os) {
  *os << "{" << kv.key << ", " << ::testing::PrintToString(kv.value) << ", " << kv.flags << "}";
}

// Keeps the order of the items, so comparing two results also compares their order.
std::vector<KV> kvs(const ApeTag& tag) {
  std::vector<KV> out;
  for (const ApeItem& it : tag.items) out.push_back({it.key, it.value, it.flags});
  return out;
}

// ---- Serialiser ---------------------------------------------------------

TEST(ApeTagBytes, GoldenLayoutWithHeaderAndFooter) {
  ApeTag tag;
  tag.read_only = true;
  tag.items.push_back(*ape_item_new("Title", ApeValueKind::Text, "ab"));
  ApeItem bin = *ape_item_new("Blob", ApeValueKind::Binary, std::string("\0\1", 2));
  // The low flag bit is the item's read-only bit and the kind sits in the two bits above it:
  // binary is 1 << 1 = 2, and with this bit the stored flags are 3.
  bin.flags |= 1;
  tag.items.push_back(bin);
  auto bytes = ape_tag_to_bytes(tag);
  ASSERT_TRUE(bytes.has_value());
  // Items: 4+4+5+1+2 = 16 and 4+4+4+1+2 = 15 bytes; size = 31 + 32 = 63.
  const std::string expected =
      std::string("APETAGEX\xD0\x07\0\0\x3F\0\0\0\x02\0\0\0\x01\0\0\xE0", 24) +
      std::string(8, '\0') + std::string("\x02\0\0\0\0\0\0\0Title\0ab", 16) +
      std::string("\x02\0\0\0\x03\0\0\0Blob\0\0\1", 15) +
      std::string("APETAGEX\xD0\x07\0\0\x3F\0\0\0\x02\0\0\0\x01\0\0\xC0", 24) +
      std::string(8, '\0');
  EXPECT_EQ(*bytes, expected);

  // A tag without items serialises to nothing, not to a bare header and footer; writing an empty
  // tag therefore removes the tag from a stream.
  auto empty = ape_tag_to_bytes(ApeTag{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST(ApeTagBytes, ReadsBackStrictlyAndLeniently) {
  ApeTag tag;
  // A NUL separates several values in one text item, so the length has to be given or the literal
  // would end after "A".
  tag.items.push_back(*ape_item_new("Artist", ApeValueKind::Text, std::string("A\0B", 3)));
  tag.items.push_back(*ape_item_new("Cover Art (Front)", ApeValueKind::Binary,
                                    std::string("d\0\x89PNG\r\n\x1a\nrest", 14)));
  tag.items.push_back(*ape_item_new("Link", ApeValueKind::Locator, "http://x"));
  auto bytes = ape_tag_to_bytes(tag);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(verify_ape_tag_bytes(*bytes, tag).has_value());
  for (ApeParseMode mode : {ApeParseMode::Strict, ApeParseMode::Lenient}) {
    // Five bytes of audio in front make the expected offset 5 and show that the tag is looked for
    // from the end of the stream.
    MemoryStream io("audio" + *bytes);
    auto back = read_ape_tag(io, mode);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_TRUE(back->found.present);
    EXPECT_EQ(back->found.span.offset, 5u);
    EXPECT_EQ(back->found.span.size, bytes->size());
    EXPECT_EQ(kvs(back->found.tag), kvs(tag));
  }
}

// ---- Item operations ------------------------------------------------------

TEST(ApeItems, KeyRulesAndCaseBlindOperations) {
  struct Case {
    std::string key;
    std::string error;  // empty: accepted
  };
  // Both ends of the permitted length, 2 and 255, appear beside their refused neighbours. The
  // reserved names are refused in any mixture of cases, and the message repeats the key as it was
  // given.
  const Case cases[] = {
      {"Ti", ""},
      {std::string(255, 'k'), ""},
      {"T", "item key has an invalid length (< 2 || > 255)"},
      {std::string(256, 'k'), "item key has an invalid length (< 2 || > 255)"},
      {"Tag", "key 'Tag' is illegal"},
      {"oggs", "key 'oggs' is illegal"},
      {"mp+", "key 'mp+' is illegal"},
      {"ID3", "key 'ID3' is illegal"},
      {"Caf\xC3\xA9", "item key contains invalid characters"},
      {"a\x7F", "item key contains invalid characters"},
      {"a\tb", "item key contains invalid characters"},
  };
  for (const Case& c : cases) {
    auto item = ape_item_new(c.key, ApeValueKind::Text, "v");
    if (c.error.empty()) {
      EXPECT_TRUE(item.has_value()) << c.key;
    } else {
      ASSERT_FALSE(item.has_value()) << c.key;
      EXPECT_EQ(item.error(), c.error);
    }
  }

  ApeTag tag;
  // Pushing straight into items is what allows two keys that differ only in case; ape_tag_insert
  // would have replaced the first.
  tag.items.push_back(*ape_item_new("TITLE", ApeValueKind::Text, "one"));
  tag.items.push_back(*ape_item_new("Album", ApeValueKind::Text, "two"));
  tag.items.push_back(*ape_item_new("title", ApeValueKind::Text, "three"));
  ASSERT_NE(ape_tag_get(tag, "Title"), nullptr);
  // With several matches the first one in order is returned.
  EXPECT_EQ(ape_tag_get(tag, "Title")->value, "one");
  EXPECT_EQ(ape_tag_get(tag, "Titl"), nullptr);
  // Inserting drops every item whose key matches without regard to case and appends the new one,
  // so both old titles go and Album moves to the front.
  ape_tag_insert(tag, *ape_item_new("Title", ApeValueKind::Text, "new"));
  EXPECT_THAT(kvs(tag), ElementsAre(KV{"Album", "two", 0}, KV{"Title", "new", 0}));
  // The result is the number of items removed.
  EXPECT_EQ(ape_tag_remove(tag, "ALBUM"), 1u);
  EXPECT_EQ(tag.items.size(), 1u);
}

TEST(ApeItems, ValueParts) {
  auto parts = [](ApeValueKind kind, std::string value) {
    std::vector<std::string> out;
    ApeItem item = *ape_item_new("Key", kind, std::move(value));
    // The parts are copied into strings because the item they come from ends with this lambda.
    for (auto p : ape_value_parts(item)) out.emplace_back(p);
    return out;
  };
  // As with splitting, n NULs give n + 1 parts, so an empty text still has one empty part and a
  // final NUL adds another.
  EXPECT_THAT(parts(ApeValueKind::Text, ""), ElementsAre(""));
  EXPECT_THAT(parts(ApeValueKind::Text, std::string("A\0B", 3)), ElementsAre("A", "B"));
  EXPECT_THAT(parts(ApeValueKind::Text, std::string("A\0", 2)), ElementsAre("A", ""));
  EXPECT_THAT(parts(ApeValueKind::Locator, std::string("u\0v", 3)), ElementsAre("u", "v"));
  // Binary data has no parts, since a NUL in it is plain data and not a separator.
  EXPECT_THAT(parts(ApeValueKind::Binary, std::string("A\0B", 3)), ElementsAre());
}

TEST(ApeItems, PictureDecode) {
  struct Case {
    std::string value;
    std::string mime;  // empty: no picture
    std::string description;
  };
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  // A value is a description, a NUL and then the image, whose type is told from its leading bytes.
  // Without a NUL, with only 6 bytes of data, or with an opening that matches no listed type,
  // there is no picture. TIFF appears in both of its byte orders.
  const Case cases[] = {
      {std::string("desc\0", 5) + png, "image/png", "desc"},
      {std::string("\0\xFF\xD8\xFF\xE0xxxx", 9), "image/jpeg", ""},
      {std::string("\0II*\0abcd", 9), "image/tiff", ""},
      {std::string("\0MM\0*abcd", 9), "image/tiff", ""},
      {std::string("\0BMxxxxxx", 9), "image/bmp", ""},
      {std::string("\0GIF87axx", 9), "image/gif", ""},
      {std::string("\0GIF89axx", 9), "image/gif", ""},
      {std::string("\0\xFF\xD8xxxx", 7), "", ""},  // 6 data bytes
      {png, "", ""},                               // no NUL
      {std::string("d\0RIFFxxxxxx", 12), "", ""},
  };
  for (const Case& c : cases) {
    auto pic = ape_picture_decode(c.value);
    if (c.mime.empty()) {
      EXPECT_FALSE(pic.has_value()) << ::testing::PrintToString(c.value);
      continue;
    }
    ASSERT_TRUE(pic.has_value()) << ::testing::PrintToString(c.value);
    EXPECT_EQ(pic->mime, c.mime);
    EXPECT_EQ(pic->description, c.description);
    // Only the first NUL separates; later ones, as in the TIFF rows, belong to the image.
    EXPECT_EQ(pic->data, c.value.substr(c.value.find('\0') + 1));
  }
}

// ---- Finding the tag --------------------------------------------------

TEST(ApeTagRead, FindsTheTagBeforeAnId3v1Tag) {
  const std::string tag = tag_bytes(item_bytes(0, "Title", "T"), 1);
  struct Case {
    std::string name;
    std::string file;
    bool present;
    std::uint64_t offset;
    bool id3v1;
  };
  const std::string audio(300, 'a');
  // A tag of exactly 131 bytes at the end puts "TAG" (of "APETAGEX") at
  // length - 128: it is the tag's header, not an ID3v1 tag.
  const std::string body131 = item_bytes(0, "Comment", std::string(131 - 64 - 16, 'c'));
  const std::string tag131 = tag_bytes(body131, 1);
  // Where no tag is present, the offset is the place where one would go: the end of the stream, or
  // 300 when an ID3v1 tag follows 300 bytes of audio.
  const Case cases[] = {
      {"tag at the end", audio + tag, true, 300, false},
      {"tag before ID3v1", audio + tag + id3v1_tail(), true, 300, true},
      {"only ID3v1", audio + id3v1_tail(), false, 300, true},
      {"nothing", audio, false, 300, false},
      {"short stream", "abc", false, 3, false},
      {"131-byte tag", audio + tag131, true, 300, false},
      {"131-byte tag then ID3v1", audio + tag131 + id3v1_tail(), true, 300, true},
      // "TAG" inside an item value at length - 128, the footer at the end.
      {"TAG inside the last tag", audio + tag_with_tag_at_minus_128(), true, 300, false},
  };
  // If the length were off by one, the 131-byte rows would still pass but no longer test the clash
  // of marks.
  ASSERT_EQ(tag131.size(), 131u);
  for (const Case& c : cases) {
    for (ApeParseMode mode : {ApeParseMode::Strict, ApeParseMode::Lenient}) {
      MemoryStream io(c.file);
      auto r = read_ape_tag(io, mode);
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(r->found.present, c.present) << c.name;
      EXPECT_EQ(r->found.span.offset, c.offset) << c.name;
      EXPECT_EQ(r->id3v1, c.id3v1) << c.name;
      // The span ends where the audio and APE data end, just before an ID3v1 tag. With no tag the
      // span is empty and this still holds.
      EXPECT_EQ(r->found.span.offset + r->found.span.size, r->data_end) << c.name;
    }
  }
}

TEST(ApeTagRead, LenientKeepsItemOdditiesAndMergesRepeatedKeys) {
  std::string body = item_bytes(0, "Artist", "first") +
                     item_bytes(0, "Bad\xFFKey", "v") +              // key not ASCII
                     item_bytes(0, "Text", "caf\xE9") +              // value not UTF-8
                     item_bytes(6, "Odd", "x") +                     // kind 3
                     item_bytes(0x10, "Flags", "y") +                // unknown flag bits
                     item_bytes(0, "tag", "z") +                     // forbidden key
                     item_bytes(0, "ARTIST", "second");
  MemoryStream io("x" + tag_bytes(body, 7));
  auto r = read_ape_tag(io, ApeParseMode::Lenient);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto& items = r->found.tag.items;
  // Seven items were stored, but the two spellings of the artist key count as one. The later item
  // wins and keeps its own place, which is why it is last.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items.back().key, "ARTIST");
  EXPECT_EQ(items.back().value, "second");
  EXPECT_TRUE(items.back().well_formed);
  // Writing i + 1 < size leaves out the last item and cannot wrap around, as size - 1 would for an
  // empty list.
  for (std::size_t i = 0; i + 1 < items.size(); ++i)
    EXPECT_FALSE(items[i].well_formed) << items[i].key;
  // Index 2 is "Odd", whose flags 6 hold kind 3. Index 3 is "Flags", whose kind bits say text, yet
  // the unknown bit 0x10 makes it binary as well.
  EXPECT_EQ(items[2].kind(), ApeValueKind::Binary);  // kind 3 shows nothing as text
  EXPECT_EQ(items[3].kind(), ApeValueKind::Binary);

  // A tag holding such items is written back byte for byte.
  auto bytes = ape_tag_to_bytes(r->found.tag);
  // A lenient read followed by a write must not lose or repair odd items, so the serialiser has to
  // accept keys and flags that ape_item_new and the strict reader would refuse.
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(verify_ape_tag_bytes(*bytes, r->found.tag).has_value());
}

TEST(ApeTagRead, VersionOneFootersReadAsText) {
  // Flags 2 would mean binary in version 2. Version 1 flags carry no meaning, so the item is
  // expected as text with flags 0.
  std::string body = item_bytes(2, "Title", "v1") + item_bytes(0, "Artist", "x");
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  // The footer claims a header and read-only state through bits 31 and 0. Both are to be ignored
  // for version 1000, so no header is looked for before the items.
  MemoryStream io("audio" + body + frame(1000, size, 2, 0x80000003u));
  auto r = read_ape_tag(io, ApeParseMode::Lenient);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->found.span.offset, 5u);  // version 1 has no header
  EXPECT_FALSE(r->found.tag.read_only);
  EXPECT_THAT(kvs(r->found.tag), ElementsAre(KV{"Title", "v1", 0}, KV{"Artist", "x", 0}));
}

TEST(ApeTagRead, DamageFailsInBothModes) {
  const std::string good_item = item_bytes(0, "Title", "T");
  const auto size = static_cast<std::uint32_t>(good_item.size() + 32);
  struct Case {
    std::string name;
    std::string file;
    std::string strict_error;
  };
  // Here the structure itself is broken, so the item bounds cannot be relied on. The value that
  // runs past the tag has its size byte changed from 1 to 9. The unterminated key takes 8 + 4
  // bytes, and with the footer that gives 44. Of the two header cases, one has 40 bytes of room
  // that hold no header, the other has no room at all.
  const Case cases[] = {
      {"size below 32", "audio" + good_item + frame(2000, 31, 1, 0), "Unsupported APEv2 footer"},
      {"size beyond the stream", good_item + frame(2000, 500, 1, 0), "Unsupported APEv2 footer"},
      {"size above 16 MiB", good_item + frame(2000, 16777217, 1, 0), "Unsupported APEv2 footer"},
      {"unknown version", "audio" + good_item + frame(3000, size, 1, 0),
       "Unsupported APEv2 footer"},
      {"count too large", "audio" + good_item + frame(2000, size, 2, 0), "Truncated APEv2 item"},
      {"count too small", "audio" + good_item + frame(2000, size, 0, 0),
       "Unexpected bytes inside APEv2 span"},
      {"value runs past the tag", "audio" + item_bytes(0, "Title", "T").replace(0, 1, "\x09") +
                                      frame(2000, size, 1, 0),
       "Ambiguous/truncated APEv2 item"},
      {"no key terminator", "audio" + le32(0) + le32(0) + "Titl" + frame(2000, 44, 1, 0),
       "Missing APEv2 key terminator"},
      {"header promised, absent", std::string(40, 'a') + good_item +
                                      frame(2000, size, 1, 0x80000000u),
       "APEv2 header/footer mismatch"},
      {"header promised, stream too short", good_item + frame(2000, size, 1, 0x80000000u),
       "Missing APEv2 header"},
  };
  for (const Case& c : cases) {
    MemoryStream strict_io(c.file);
    auto strict = read_ape_tag(strict_io, ApeParseMode::Strict);
    ASSERT_FALSE(strict.has_value()) << c.name;
    EXPECT_EQ(strict.error(), c.strict_error) << c.name;
    MemoryStream lenient_io(c.file);
    // Only the failure is required in lenient mode; its wording is left open.
    EXPECT_FALSE(read_ape_tag(lenient_io, ApeParseMode::Lenient).has_value()) << c.name;
  }
}

TEST(ApeTagRead, StrictItemAndFooterMessages) {
  struct Case {
    std::string name;
    std::string body;
    std::uint32_t count;
    std::string error;
  };
  // These items have sound bounds but break a rule on content, so the strict mode refuses them and
  // the lenient one reads them. Flags 8 is the first value above the three defined bits. A key
  // that is not UTF-8 and one that is merely not ASCII get different messages. An empty error
  // marks the row both modes may accept: binary data need not be UTF-8.
  const Case cases[] = {
      {"flags above 7", item_bytes(8, "Title", "T"), 1, "Unsupported APEv2 item flags"},
      {"kind 3", item_bytes(6, "Title", "T"), 1, "Unsupported APEv2 item flags"},
      {"one-byte key", item_bytes(0, "T", "T"), 1, "Invalid APEv2 key length"},
      {"256-byte key", item_bytes(0, std::string(256, 'k'), "T"), 1, "Invalid APEv2 key length"},
      {"key not UTF-8", item_bytes(0, "Ti\xFF", "T"), 1, "Invalid APEv2 key"},
      {"key not ASCII", item_bytes(0, "Caf\xC3\xA9", "T"), 1,
       "item key contains invalid characters"},
      {"forbidden key", item_bytes(0, "Tag", "T"), 1, "key 'Tag' is illegal"},
      {"text not UTF-8", item_bytes(0, "Title", "\xC3"), 1, "Invalid APEv2 UTF-8"},
      {"locator not UTF-8", item_bytes(4, "Link", "\xC3"), 1, "Invalid APEv2 locator"},
      {"binary not UTF-8", item_bytes(2, "Blob", "\xC3"), 1, ""},
      {"same key in other case", item_bytes(0, "Artist", "a") + item_bytes(0, "ARTIST", "b"), 2,
       "Ambiguous/truncated APEv2 item"},
  };
  for (const Case& c : cases) {
    MemoryStream io("audio" + tag_bytes(c.body, c.count));
    auto r = read_ape_tag(io, ApeParseMode::Strict);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // A new stream over the same bytes keeps the lenient read independent of where the strict one
    // left off.
    MemoryStream lenient(io.bytes());
    EXPECT_TRUE(read_ape_tag(lenient, ApeParseMode::Lenient).has_value()) << c.name;
  }

  // Footer and header details only the strict mode insists on.
  const std::string body = item_bytes(0, "Title", "T");
  const auto size = static_cast<std::uint32_t>(body.size() + 32);
  // Puts a chosen header and footer around one unchanged item and folds the outcome into "ok" or
  // the error text, so a refusal can only come from the frames.
  auto with = [&](std::string header, std::string footer) {
    MemoryStream io("audio" + header + body + footer);
    auto r = read_ape_tag(io, ApeParseMode::Strict);
    return r.has_value() ? std::string("ok") : r.error();
  };
  const std::string h = frame(2000, size, 1, 0xE0000000u);
  const std::string f = frame(2000, size, 1, 0xC0000000u);
  EXPECT_EQ(with(h, f), "ok");
  // Without bit 31 no header is expected, so a tag with only a footer is valid in strict mode too.
  EXPECT_EQ(with("", frame(2000, size, 1, 0)), "ok");
  EXPECT_EQ(with(h, frame(2000, size, 1, 0xC0000002u)), "Unsupported APEv2 footer");
  std::string reserved = f;
  // Index 31 is the last reserved byte of the frame; further down index 24 tests the first one in
  // the header.
  reserved[31] = 1;
  EXPECT_EQ(with(h, reserved), "Unsupported APEv2 footer");
  // This header lacks bit 29, so it passes for a footer and does not match its place.
  EXPECT_EQ(with(frame(2000, size, 1, 0xC0000000u), f), "APEv2 header/footer mismatch");
  // Size and flags in the header have to agree with the footer; a size one too large is a
  // mismatch.
  EXPECT_EQ(with(frame(2000, size + 1, 1, 0xE0000000u), f), "APEv2 header/footer mismatch");
  std::string header_reserved = h;
  header_reserved[24] = 1;
  EXPECT_EQ(with(header_reserved, f), "APEv2 header/footer mismatch");
}

// ---- Writing ---------------------------------------------------------------

TEST(ApeTagWrite, ReplacesTheTagAndKeepsAudioAndId3v1) {
  const std::string audio = "AUDIO-BYTES-" + std::string(100, 'q');
  ApeTag small;
  small.items.push_back(*ape_item_new("Title", ApeValueKind::Text, "t"));
  ApeTag big = small;
  big.items.push_back(*ape_item_new("Comment", ApeValueKind::Text, std::string(500, 'c')));
  for (bool with_id3v1 : {false, true}) {
    const std::string tail = with_id3v1 ? id3v1_tail() : "";
    MemoryStream io(audio + tail);
    // The first write finds no tag, the second has to shrink the stream and the third to grow it
    // again. Bytes left over from the longer tag would show in the comparison of the entire
    // stream.
    for (const ApeTag* tag : {&big, &small, &big}) {
      ASSERT_TRUE(write_ape_tag(io, *tag).has_value());
      const std::string expected = audio + *ape_tag_to_bytes(*tag) + tail;
      EXPECT_EQ(io.bytes(), expected);
      auto r = read_ape_tag(io, ApeParseMode::Strict);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(kvs(r->found.tag), kvs(*tag));
    }
    // Writing a tag without items takes the old one out and leaves the stream as it was before the
    // first write.
    ASSERT_TRUE(write_ape_tag(io, ApeTag{}).has_value());
    EXPECT_EQ(io.bytes(), audio + tail);
  }
}

TEST(ApeTagWrite, RefusesToWriteOverADamagedTag) {
  // The footer claims 500 bytes in a stream of 52, so the extent of the old tag is unknown and
  // replacing it could cut into the audio.
  const std::string file = "audio" + item_bytes(0, "Title", "T") + frame(2000, 500, 1, 0);
  MemoryStream io(file);
  ApeTag tag;
  tag.items.push_back(*ape_item_new("Title", ApeValueKind::Text, "t"));
  EXPECT_FALSE(write_ape_tag(io, tag).has_value());
  // A refused write has to leave the stream untouched, so the check must come before the first
  // change.
  EXPECT_EQ(io.bytes(), file);
}

// The writer reads the stream as it would be before it writes: a tag that
// would not be found where it is put is never written.
TEST(ApeTagWrite, RefusesAResultThatWouldNotReadBack) {
  // Two stacked tags: removing the last would leave the first one showing.
  const std::string first = tag_bytes(item_bytes(0, "Title", "old"), 1);
  // Only the last tag is found when reading. Taking it out would put the older one at the end, and
  // a reader would then see "old" where the caller asked for no tag.
  const std::string file = "audio" + first + tag_bytes(item_bytes(0, "Title", "new"), 1);
  MemoryStream io(file);
  auto r = write_ape_tag(io, ApeTag{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), kApeWriteCheckText);
  EXPECT_EQ(io.bytes(), file);

  // A tag whose bytes hold "TAG" at length - 128 is found by its footer.
  MemoryStream tagged("audio");
  ApeTag tag;
  std::string value(200, 'x');
  // Same layout as in tag_with_tag_at_minus_128: the tag is 280 bytes long and value index 104
  // lands on length - 128.
  value.replace(104, 3, "TAG");
  tag.items.push_back(*ape_item_new("Comment", ApeValueKind::Text, value));
  ASSERT_TRUE(write_ape_tag(tagged, tag).has_value());
  auto back = read_ape_tag(tagged, ApeParseMode::Strict);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->id3v1);
  EXPECT_EQ(kvs(back->found.tag), kvs(tag));
}

// Every truncation and a few hundred random damages of a tagged file give
// an answer in both modes.
TEST(ApeTagRead, SurvivesTruncationAndDamage) {
  std::string body = item_bytes(0, "Title", "T") + item_bytes(2, "Cover Art (Front)", "x\0yz") +
                     item_bytes(4, "Link", "http://l");
  const std::string file = "audio" + tag_bytes(body, 3) + id3v1_tail();
  // The upper limit is included, so the undamaged file is read as well. The results are dropped;
  // the point is that the call returns at any length.
  for (std::size_t n = 0; n <= file.size(); ++n) {
    for (ApeParseMode mode : {ApeParseMode::Strict, ApeParseMode::Lenient}) {
      MemoryStream io(file.substr(0, n));
      (void)read_ape_tag(io, mode);
    }
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    // Starting from a new copy keeps the damage to at most three bytes a round, so many files stay
    // close enough to a valid tag to reach the deeper checks.
    std::string damaged = file;
    for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    for (ApeParseMode mode : {ApeParseMode::Strict, ApeParseMode::Lenient}) {
      MemoryStream io(damaged);
      auto r = read_ape_tag(io, mode);
      // Damage may turn the read into an error or hide the tag; both are accepted. A tag that is
      // reported has to lie inside the stream.
      if (r && r->found.present) {
        EXPECT_LE(r->found.span.offset + r->found.span.size, damaged.size());
      }
    }
  }
}

// ---- mutagen as the independent reader and writer ---------------------------

class ApeMutagen : public ::testing::Test {
 protected:
  static bool have_mutagen() {
    // The exit status is zero only if both the interpreter and the module are there; output is
    // thrown away to keep the test log readable.
    return std::system("/usr/bin/python3 -c 'import mutagen.apev2' >/dev/null 2>&1") == 0;
  }
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("apev2_test_" + std::to_string(::getpid()));
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, but TearDown still runs; remove_all does
    // nothing for a directory that was not created.
    if (!have_mutagen()) GTEST_SKIP() << "mutagen is not installed";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Stream buffer iterators copy raw bytes, while ordinary stream iterators would skip blanks.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void spit(const std::filesystem::path& p, const std::string& bytes) {
    // The unnamed stream closes at the end of the statement, so a Python process started next sees
    // the complete file.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // As a failed start gives an empty string, comparing the output with the expected text also
  // proves that the command ran.
  static std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
  }
};

TEST_F(ApeMutagen, ReadsWhatMutagenWritesAndMutagenReadsWhatWeWrite) {
  const auto path = dir_ / "file.bin";
  spit(path, std::string(64, 'a'));
  // Backslashes are doubled so that Python, not the C++ compiler, decodes the escapes.
  const std::string script =
      "import mutagen.apev2 as a\n"
      "t = a.APEv2()\n"
      "t['Title'] = 'T\\u00eftle'\n"
      "t['Artist'] = ['A', 'B']\n"
      "t['Cover Art (Front)'] = a.APEValue(b'd\\x00\\x89PNG\\r\\n\\x1a\\nxx', a.BINARY)\n"
      "t['Website'] = a.APEValue('http://w', a.EXTERNAL)\n"
      "t.save('" + path.string() + "')\n";
  // The quoted here-document marker stops the shell from expanding anything in the script, and the
  // double quotes around the substitution hand it to Python as one argument.
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\"").c_str()),
            0);
  const std::string written = slurp(path);
  MemoryStream io(written);
  auto r = read_ape_tag(io, ApeParseMode::Strict);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->found.span.offset, 64u);
  std::vector<KV> got = kvs(r->found.tag);
  // Sorting by key keeps the order in which mutagen stores its items out of the comparison.
  std::sort(got.begin(), got.end(), [](const KV& a, const KV& b) { return a.key < b.key; });
  // The list of two artists comes back as one text joined by a NUL. Flags 2 and 4 are the kinds
  // binary and locator, shifted past the read-only bit.
  EXPECT_THAT(got, ElementsAre(KV{"Artist", std::string("A\0B", 3), 0},
                               KV{"Cover Art (Front)", std::string("d\0\x89PNG\r\n\x1a\nxx", 12), 2},
                               KV{"Title", "T\xC3\xAFtle", 0}, KV{"Website", "http://w", 4}));

  // Our write, with the footer's has-footer bit set, after an ID3v1 tag
  // appended to mutagen's file.
  ApeTag tag = r->found.tag;
  ape_tag_remove(tag, "Website");
  ape_tag_insert(tag, *ape_item_new("Comment", ApeValueKind::Text, "c"));
  // bytes() gives access to the stream's own storage, so this changes the stream in place. The
  // next write has to put its tag before these 128 bytes.
  io.bytes() += id3v1_tail();
  ASSERT_TRUE(write_ape_tag(io, tag).has_value());
  EXPECT_EQ(io.bytes().substr(0, 64), std::string(64, 'a'));
  EXPECT_EQ(io.bytes().substr(io.bytes().size() - 128), id3v1_tail());
  spit(path, io.bytes());
  // Text is encoded to bytes before printing, which keeps the output ASCII whatever the locale,
  // and the entries are sorted for a fixed order.
  const std::string shown = run(
      "/usr/bin/python3 -c \"import mutagen.apev2 as a; t = a.APEv2('" + path.string() +
      "'); print(sorted((k, t[k].kind, bytes(t[k].value if t[k].kind == a.BINARY else "
      "t[k].value.encode())) for k in t.keys()))\"");
  // Mutagen numbers the kinds without the shift, so binary is 1 here where our flags hold 2.
  // Website is gone, Comment is new, and the items that mutagen wrote itself come through
  // unchanged.
  EXPECT_EQ(shown,
            "[('Artist', 0, b'A\\x00B'), ('Comment', 0, b'c'), ('Cover Art (Front)', 1, "
            "b'd\\x00\\x89PNG\\r\\n\\x1a\\nxx'), ('Title', 0, b'T\\xc3\\xaftle')]\n");
}

}  // namespace
}  // namespace olnar::audiometa
