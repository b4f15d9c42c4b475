// A small, strict reader of ID3v2.3 and ID3v2.4 tags in memory, and the ID3
// text coding every piece of ID3 code shares.
//
//   auto tag = parse_id3_tag(bytes);             // bytes start at "ID3"
//   if (!tag) return tag.error();                // e.g. "Nonzero ID3 padding"
//   for (const Id3Frame& f : tag->frames)
//     if (f.id == "TXXX") auto user = decode_txxx_frame(f);
//
// The reader refuses what it does not model (tag-level flags, other
// versions, flags on the frames that set basic fields) instead of guessing,
// so an editor built on it never rewrites a tag it cannot model. Every
// function takes a byte view and never reads past it; sizes are added in 64
// bits. Text results are UTF-8.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::brelwick {

inline constexpr std::size_t kId3HeaderSize = 10;
inline constexpr std::size_t kId3FrameHeaderSize = 10;
// The largest tag size in the header (the 10 header bytes not counted).
inline constexpr std::uint64_t kMaxId3TagSize = 16777216;
inline constexpr std::string_view kId3TagTooLargeText = "ID3 tag exceeds the 16 MiB limit";
inline constexpr std::size_t kMaxId3Frames = 65536;
// A text body holds at most this many values.
inline constexpr std::size_t kMaxId3TextValues = 65537;

// ID3 text encodings, the first byte of a text body.
inline constexpr std::uint8_t kId3Latin1 = 0;
inline constexpr std::uint8_t kId3Utf16 = 1;    // with a byte-order mark
inline constexpr std::uint8_t kId3Utf16Be = 2;  // without a mark
inline constexpr std::uint8_t kId3Utf8 = 3;

struct Id3Frame {
  std::string id;   // 4 characters, each A-Z or 0-9
  std::string raw;  // the frame as stored: 10-byte header, then the body
  std::uint8_t status_flags = 0;  // header byte 8
  std::uint8_t format_flags = 0;  // header byte 9

  // The body bytes behind the header, a view into `raw`.
  std::string_view body() const { return std::string_view(raw).substr(kId3FrameHeaderSize); }
};

struct Id3Tag {
  std::vector<Id3Frame> frames;  // file order
  // Basic field name -> text, in the order each field first appeared; a
  // later frame of the same field replaces the value in place. Fields:
  // title (TIT2), artist (TPE1), album (TALB), year (TDRC or TYER), track
  // (TRCK), genre (TCON), comment (COMM with an empty description).
  json::JsonValue fields = json::JsonValue::object();
  // The text of every COMM frame with an empty description, in tag order
  // (fields holds the last one): a tag may carry several, one per language.
  std::vector<std::string> comments;
  std::uint64_t size = 0;   // the whole tag with its header; 0 when there is none
  std::uint8_t version = 4;  // major version, 3 or 4; 4 when there is no tag
};

// The size of the whole tag, header included, or 0 when `bytes` do not
// start with "ID3". Refuses a header shorter than 10 bytes, a version other
// than 3.0 or 4.0, any header flag, a size byte of 0x80 or more and a size
// above kMaxId3TagSize.
Result<std::uint64_t> probe_id3_header(std::string_view bytes);

// b0·2^21 + b1·2^14 + b2·2^7 + b3; each byte must be below 0x80.
// REQUIRES: bytes.size() >= 4 (only the first 4 are read).
Result<std::uint32_t> decode_syncsafe_u32(std::string_view bytes);

// Reads the tag at the start of `bytes`; bytes after the tag are ignored.
// No tag gives an empty Id3Tag. The whole parse fails on the first error of
// the header, a frame header or size, the padding, a flagged or undecodable
// frame among those that set basic fields, or a 65,537th frame.
Result<Id3Tag> parse_id3_tag(std::string_view bytes);

// Decodes text of an ID3 encoding to UTF-8 and drops every trailing U+0000.
// Encoding 1 must start with a byte-order mark (dropped); 1 and 2 need an
// even count and valid UTF-16; 3 must be valid UTF-8; 4 and above are
// refused.
Result<std::string> decode_id3_text(std::string_view bytes, std::uint8_t encoding);

// decode_id3_text, then White_Space trimmed at both ends.
Result<std::string> decode_text_frame(std::string_view bytes, std::uint8_t encoding);

// A text frame body: version 4 gives 03 and UTF-8; any other version gives
// 01 FF FE and UTF-16 little-endian. No terminator is appended.
// REQUIRES: text is valid UTF-8.
std::string encode_id3_text(std::string_view text, std::uint8_t version);

// The description bytes and the text bytes of a COMM body (the encoding
// byte and the 3-byte language are skipped).
Result<std::pair<std::string_view, std::string_view>> split_comment_body(std::string_view body);

// The text of a COMM body whose description is empty after trimming (the
// tag's comment field), or none for a comment with a description; both
// texts decoded and trimmed as decode_text_frame does.
Result<std::optional<std::string>> main_comment_text(std::string_view body);

// The bytes before and after the first terminator of the encoding: two zero
// bytes at an even offset for encodings 1 and 2, one zero byte otherwise.
Result<std::pair<std::string_view, std::string_view>> split_at_terminator(std::string_view bytes,
                                                                          std::uint8_t encoding);

// One value of a list. Encoding 4 and above is refused first; an empty value
// is the empty text; an encoding-1 value without its own byte-order mark
// takes the mark of `first_value` when that one has a mark.
Result<std::string> decode_id3_value(std::string_view value, std::uint8_t encoding,
                                     std::string_view first_value);

// The values of a text body split at terminators; a final terminator adds no
// empty value. At most kMaxId3TextValues values.
Result<std::vector<std::string>> decode_id3_value_list(std::string_view text,
                                                       std::uint8_t encoding);

// decode_id3_value_list; for encoding 1 text that does not start with a mark
// first takes the mark of `mark_source` when that one starts with one.
Result<std::vector<std::string>> decode_id3_values_with_bom(std::string_view text,
                                                            std::uint8_t encoding,
                                                            std::string_view mark_source);

struct Id3UserText {
  std::string description;
  std::string value;  // the values joined with U+0000
};

// The description and values of a TXXX frame; values without their own
// byte-order mark take the description's.
Result<Id3UserText> decode_txxx_frame(const Id3Frame& frame);
Result<Id3UserText> decode_txxx_body(std::string_view body);

}  // namespace olnar::brelwick
