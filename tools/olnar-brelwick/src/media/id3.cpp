/*
 * Turns an ID3v2.3 or ID3v2.4 tag held in memory into stored frames plus a few basic text fields,
 * and converts the text inside frames to and from UTF-8. The parser takes the tag's full size from
 * the header probe, then walks the frames up to that bound; frames that set a basic field are
 * decoded on the way, the rest are kept as raw bytes. User text frames are decoded on request from
 * a stored frame, through the value-list functions. No state is kept between calls, and the first
 * error ends the work and is handed up.
 */
#include "tools/olnar-brelwick/src/media/id3.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::brelwick {

namespace {

const unsigned char* ubytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool starts_with_bom(std::string_view s) {
  return s.size() >= 2 && ((s[0] == '\xFF' && s[1] == '\xFE') || (s[0] == '\xFE' && s[1] == '\xFF'));
}

bool is_utf16(std::uint8_t encoding) { return encoding == kId3Utf16 || encoding == kId3Utf16Be; }

// Strict UTF-16 to UTF-8: an odd count or an unpaired surrogate is refused.
Result<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return fail("Odd-length UTF-16 ID3 text");
  auto out = text::decode_utf16_strict(bytes, big_endian);
  if (!out) return fail("Invalid UTF-16 ID3 text");
  return std::move(*out);
}

void drop_trailing_nuls(std::string& s) {
  // UTF-8 has no zero byte inside a longer character, so cutting zero bytes removes whole U+0000
  // characters.
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == '\0') --end;
  s.resize(end);
}

// Where the first terminator of the encoding starts, if any.
std::optional<std::size_t> find_terminator(std::string_view bytes, std::uint8_t encoding) {
  if (is_utf16(encoding)) {
    // Stepping by whole units matters: in 41 00 00 42 the zeros at offsets 1 and 2 belong to two
    // different units and must not match. An odd last byte is left unread.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (bytes[i] == '\0' && bytes[i + 1] == '\0') return i;
    return std::nullopt;
  }
  std::size_t i = bytes.find('\0');
  if (i == std::string_view::npos) return std::nullopt;
  return i;
}

std::size_t terminator_size(std::uint8_t encoding) { return is_utf16(encoding) ? 2 : 1; }

// The basic field a frame sets, or nullptr.
const char* basic_field(std::string_view id) {
  static constexpr std::pair<std::string_view, const char*> kFields[] = {
      {"TIT2", "title"}, {"TPE1", "artist"}, {"TALB", "album"}, {"TDRC", "year"},
      {"TYER", "year"},  {"TRCK", "track"},  {"TCON", "genre"}, {"COMM", "comment"},
  };
  for (const auto& [frame, field] : kFields)
    if (frame == id) return field;
  return nullptr;
}

// Reads four bytes unchecked, so the caller must first know that a whole frame header is left.
bool valid_frame_id(const unsigned char* p) {
  for (int i = 0; i < 4; ++i) {
    unsigned char c = p[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The value a basic-field frame sets: the text of a text frame, or the text
// of a COMM frame whose description is empty after trimming (nothing for
// any other COMM).
Result<std::optional<std::string>> basic_field_value(std::string_view id, std::string_view body) {
  if (id == "COMM") return main_comment_text(body);
  // The first byte is the encoding. Reading it needs a body of at least one byte, which the frame
  // size check in parse_id3_tag ensures.
  auto text = decode_text_frame(body.substr(1), static_cast<std::uint8_t>(body[0]));
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<std::uint32_t> decode_syncsafe_u32(std::string_view bytes) {
  const auto v = bytes::Cursor(bytes).u32be();
  // The mask tests the top bit of all four bytes at once. The bytes 00 00 02 01 pass and give 2 *
  // 128 + 1 = 257.
  if (!v || (*v & 0x80808080u) != 0) return fail("Invalid ID3 syncsafe size");
  // Seven bits from each byte, most significant first.
  return ((*v >> 3) & 0x0FE00000u) | ((*v >> 2) & 0x001FC000u) | ((*v >> 1) & 0x00003F80u) |
         (*v & 0x7Fu);
}

Result<std::uint64_t> probe_id3_header(std::string_view bytes) {
  // Zero means no tag rather than an error; a real tag gives at least 10, so the two can't be
  // confused.
  if (bytes.size() < 3 || bytes.substr(0, 3) != "ID3") return 0;
  if (bytes.size() < kId3HeaderSize) return fail("Truncated ID3 header");
  const unsigned char* p = ubytes(bytes);
  if ((p[3] != 3 && p[3] != 4) || p[4] != 0) return fail("Unsupported ID3 version");
  // With no flag set, the frames start right behind the 10 header bytes, which is where
  // parse_id3_tag begins.
  if (p[5] != 0) return fail("ID3 header flags are unsupported; original file was preserved");
  auto size = decode_syncsafe_u32(bytes.substr(6));
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size > kMaxId3TagSize) return fail(kId3TagTooLargeText);
  return std::uint64_t{*size} + kId3HeaderSize;
}

Result<Id3Tag> parse_id3_tag(std::string_view bytes) {
  auto probed = probe_id3_header(bytes);
  if (!probed) return std::unexpected(std::move(probed.error()));
  Id3Tag tag;
  const std::uint64_t size = *probed;
  if (size == 0) return tag;
  // The probe looks only at the header, so whether the whole tag is present is checked here,
  // before the loop relies on size as its bound.
  if (bytes.size() < size) return fail("Truncated ID3 tag");
  const unsigned char* p = ubytes(bytes);
  tag.size = size;
  tag.version = p[3];
  json::JsonObject& fields = tag.fields.as_object();

  std::uint64_t pos = kId3HeaderSize;
  while (pos < size) {
    // A zero byte can't start a frame identifier, so it marks the padding, which must then be zero
    // up to the end of the tag.
    if (p[pos] == 0) {
      if (std::any_of(p + pos, p + size, [](unsigned char c) { return c != 0; }))
        return fail("Nonzero ID3 padding");
      break;
    }
    if (size - pos < kId3FrameHeaderSize) return fail("Truncated ID3 frame header");
    const unsigned char* h = p + pos;
    if (!valid_frame_id(h)) return fail("Invalid ID3 frame identifier");
    std::uint64_t frame_size = 0;
    // Version 4 stores frame sizes with seven bits per byte, version 3 as a plain 32-bit number:
    // 00 00 02 01 is 257 in the first and 513 in the second.
    if (tag.version == 4) {
      auto s = decode_syncsafe_u32(bytes.substr(pos + 4, 4));
      if (!s) return std::unexpected(std::move(s.error()));
      frame_size = *s;
    } else {
      frame_size = *bytes::Cursor(bytes.substr(pos + 4, 4)).u32be();  // inside the header
    }
    // The subtraction can't wrap, since a full frame header is known to fit. With size 50 and pos
    // 10 a body may have 1 to 30 bytes; this also keeps pos from ever passing size.
    if (frame_size < 1 || frame_size > size - pos - kId3FrameHeaderSize)
      return fail("Invalid or truncated ID3 frame");

    Id3Frame frame;
    frame.id.assign(reinterpret_cast<const char*>(h), 4);
    frame.raw.assign(bytes.substr(pos, kId3FrameHeaderSize + frame_size));
    frame.status_flags = h[8];
    frame.format_flags = h[9];
    if (const char* field = basic_field(frame.id)) {
      if (frame.status_flags != 0 || frame.format_flags != 0)
        return fail(
            "Flagged editable ID3 frames are unsupported; original file was preserved");
      auto value = basic_field_value(frame.id, frame.body());
      if (!value) return std::unexpected(std::move(value.error()));
      // A COMM frame with a description gives no value: it sets no field but is still stored
      // below.
      if (*value) {
        // The comment list takes its copy first, because the next step moves the text away.
        if (frame.id == "COMM") tag.comments.push_back(**value);
        fields.insert(field, json::JsonValue(std::move(**value)));
      }
    }
    // Tested before the push, so exactly kMaxId3Frames frames are accepted and one more fails.
    if (tag.frames.size() == kMaxId3Frames) return fail("Too many ID3 frames");
    tag.frames.push_back(std::move(frame));
    pos += kId3FrameHeaderSize + frame_size;
  }
  return tag;
}

Result<std::string> decode_id3_text(std::string_view bytes, std::uint8_t encoding) {
  Result<std::string> out;
  switch (encoding) {
    case kId3Latin1: {
      std::string s;
      s.reserve(bytes.size());
      // A Latin-1 byte equals its code point, so E9 becomes C3 A9. The loop variable is unsigned
      // to keep bytes from 0x80 up from turning negative.
      for (unsigned char c : bytes) text::append_utf8(c, s);
      out = std::move(s);
      break;
    }
    case kId3Utf16:
      if (!starts_with_bom(bytes)) return fail("UTF-16 ID3 text requires a BOM");
      // A mark that begins with FE means big-endian; the mark itself is cut off before decoding.
      out = decode_utf16(bytes.substr(2), bytes[0] == '\xFE');
      break;
    case kId3Utf16Be:
      out = decode_utf16(bytes, true);
      break;
    case kId3Utf8:
      if (!text::is_valid_utf8(bytes)) return fail("Invalid UTF-8 ID3 text");
      out = std::string(bytes);
      break;
    default:
      return fail("Unsupported ID3 text encoding");
  }
  if (out) drop_trailing_nuls(*out);
  return out;
}

Result<std::string> decode_text_frame(std::string_view bytes, std::uint8_t encoding) {
  // Trailing zeros are dropped before the trim, so a text stored as "abc", a space and a zero byte
  // comes out as "abc".
  auto decoded = decode_id3_text(bytes, encoding);
  if (!decoded) return decoded;
  std::string_view trimmed = text::trim_white_space(*decoded);
  if (trimmed.size() == decoded->size()) return decoded;
  return std::string(trimmed);
}

std::string encode_id3_text(std::string_view text, std::uint8_t version) {
  std::string out;
  if (version == 4) {
    out.reserve(1 + text.size());
    out += static_cast<char>(kId3Utf8);
    out += text;
  } else {
    // The encoding byte 01 and the little-endian mark FF FE. None of the three is zero, so
    // assigning from a C string takes them all.
    out = "\x01\xFF\xFE";
    out += text::encode_utf16(text, /*big_endian=*/false);
  }
  return out;
}

Result<std::pair<std::string_view, std::string_view>> split_comment_body(std::string_view body) {
  // Four bytes are the least that lets the description start at offset 4; a body of exactly four
  // then fails for lack of a terminator.
  if (body.size() <= 3) return fail("Truncated ID3 comment");
  const auto encoding = static_cast<std::uint8_t>(body[0]);
  // Bytes 1 to 3 are the language; the description starts at byte 4, an even
  // offset, so the UTF-16 search keeps its alignment.
  std::string_view rest = body.substr(4);
  auto end = find_terminator(rest, encoding);
  if (!end) return fail("Missing ID3 comment descriptor terminator");
  return std::pair(rest.substr(0, *end), rest.substr(*end + terminator_size(encoding)));
}

Result<std::optional<std::string>> main_comment_text(std::string_view body) {
  auto parts = split_comment_body(body);
  if (!parts) return std::unexpected(std::move(parts.error()));
  const auto encoding = static_cast<std::uint8_t>(body[0]);
  auto description = decode_text_frame(parts->first, encoding);
  if (!description) return std::unexpected(std::move(description.error()));
  // Returns before the text is decoded, so bad text behind a real description doesn't fail the
  // parse.
  if (!description->empty()) return std::optional<std::string>();
  auto text = decode_text_frame(parts->second, encoding);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<std::pair<std::string_view, std::string_view>> split_at_terminator(std::string_view bytes,
                                                                          std::uint8_t encoding) {
  auto end = find_terminator(bytes, encoding);
  if (!end) return fail("Missing text terminator");
  return std::pair(bytes.substr(0, *end), bytes.substr(*end + terminator_size(encoding)));
}

Result<std::string> decode_id3_value(std::string_view value, std::uint8_t encoding,
                                     std::string_view first_value) {
  // Comes before the empty-value shortcut, so an unknown encoding is refused even when there is
  // nothing to decode.
  if (encoding > kId3Utf8) return fail("Unsupported ID3 text encoding");
  if (value.empty()) return std::string();
  if (encoding == kId3Utf16 && !starts_with_bom(value) && starts_with_bom(first_value)) {
    // Decoded as if the first value's mark stood in front of it.
    auto out = decode_utf16(value, first_value[0] == '\xFE');
    if (out) drop_trailing_nuls(*out);
    return out;
  }
  return decode_id3_text(value, encoding);
}

Result<std::vector<std::string>> decode_id3_value_list(std::string_view text,
                                                       std::uint8_t encoding) {
  std::vector<std::string> values;
  std::string_view rest = text;
  for (;;) {
    auto end = find_terminator(rest, encoding);
    // The whole text stands in for the first value, since only its first two bytes are looked at
    // for a mark.
    auto value = decode_id3_value(end ? rest.substr(0, *end) : rest, encoding, text);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
    if (!end) return values;
    rest = rest.substr(*end + terminator_size(encoding));
    // Bytes "a", 0, "b", 0 give two values, while "a", 0, 0 gives "a" and an empty one. Empty
    // input gives one empty value.
    if (rest.empty()) return values;
    if (values.size() == kMaxId3TextValues) return fail("Too many text values");
  }
}

Result<std::vector<std::string>> decode_id3_values_with_bom(std::string_view text,
                                                            std::uint8_t encoding,
                                                            std::string_view mark_source) {
  // The mark is put in front of a copy, so later values in the list can borrow it too. The results
  // own their text and outlive the copy.
  if (encoding == kId3Utf16 && !starts_with_bom(text) && starts_with_bom(mark_source)) {
    std::string marked;
    marked.reserve(2 + text.size());
    marked.append(mark_source.substr(0, 2));
    marked.append(text);
    return decode_id3_value_list(marked, encoding);
  }
  return decode_id3_value_list(text, encoding);
}

Result<Id3UserText> decode_txxx_body(std::string_view body) {
  if (body.empty()) return fail("Empty user text");
  const auto encoding = static_cast<std::uint8_t>(body[0]);
  auto parts = split_at_terminator(body.substr(1), encoding);
  if (!parts) return std::unexpected(std::move(parts.error()));
  auto [description_bytes, value_bytes] = *parts;
  // The description is passed as its own first value, so it has no other mark to borrow: a
  // non-empty encoding-1 description must carry one.
  auto description = decode_id3_value(description_bytes, encoding, description_bytes);
  if (!description) return std::unexpected(std::move(description.error()));
  auto values = decode_id3_values_with_bom(value_bytes, encoding, description_bytes);
  if (!values) return std::unexpected(std::move(values.error()));
  Id3UserText out;
  out.description = std::move(*description);
  for (std::size_t i = 0; i < values->size(); ++i) {
    // The separator goes only between values, so a single value is stored unchanged.
    if (i > 0) out.value += '\0';
    out.value += (*values)[i];
  }
  return out;
}

Result<Id3UserText> decode_txxx_frame(const Id3Frame& frame) {
  return decode_txxx_body(frame.body());
}

}  // namespace olnar::brelwick
