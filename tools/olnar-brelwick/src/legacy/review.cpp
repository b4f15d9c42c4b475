/*
 * Turns an older or specially flagged ID3v2 tag into plain frames of version 2.3 or 2.4 and notes
 * in words what changed. Control runs once down the tag: the header check bounds it, the body is
 * copied and, before 2.4, decoded as a whole, the extended header is taken off, and the frames are
 * walked, normalise_frame reworking each. Padding, footer and CRC are judged after the walk, which
 * finds where the frames end. Offsets from then on count in the decoded copy, not in the caller's
 * bytes. An error at any step drops the partial review.
 */
#include "tools/olnar-brelwick/src/legacy/review.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/bytes/checksums.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/legacy/header_check.h"

namespace olnar::brelwick {

using id3model::fail;

namespace {

// The count 62 is written by hand: a further row does not compile until it is raised, while too
// few rows would leave empty pairs without an error.
constexpr std::array<std::pair<std::string_view, std::string_view>, 62> kV22FrameIds = {{
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"EQU", "EQUA"},
    {"ETC", "ETCO"}, {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"},
    {"MLL", "MLLT"}, {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"},
    {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"},
    {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"},
    {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"},
    {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"},
    {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"},
    {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"},
    {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"},
    {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"},
    {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
    {"WPB", "WPUB"}, {"WXX", "WXXX"},
}};

// Plain char may be signed, so FF would compare as -1; the cast makes the range tests on bytes
// work. The caller keeps i below the size.
std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The text brings its own leading space, and frames are counted from 0.
std::string frame_note(std::size_t index, std::string_view text) {
  return "Frame " + std::to_string(index) + std::string(text);
}

// The frame as cut from the body, without its header. normalise_frame takes it by value because it
// strips the data and clears flags in place. Both flag bytes are 0 for version 2.2, which stores
// none.
struct SourceFrame {
  std::size_t index;
  std::string id;
  std::string data;
  std::uint8_t status;
  std::uint8_t format;
};

// Turns one source frame into its ordinary form; notes go to `notes`.
Result<Id3Frame> normalise_frame(SourceFrame f, std::uint8_t version, std::uint8_t header_flags,
                                 std::vector<std::string>& notes) {
  // In 2.4 either the tag flag or the frame's own bit asks for decoding. It comes first because
  // the grouping byte and the length indicator below are read from decoded data, and the indicator
  // is compared with the decoded size.
  if (version == 4 && ((header_flags & 0x80) || (f.format & 0x02))) {
    auto decoded = decode_unsynchronisation(f.data);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    f.data = std::move(*decoded);
    notes.push_back(frame_note(f.index, " unsynchronization is decoded"));
    f.format &= static_cast<std::uint8_t>(~0x02);
  }
  // The same meanings sit on different bits in 2.3 and 2.4. For 2.2 both masks are 0, so neither
  // test can match.
  const std::uint8_t packed = version == 3 ? 0xC0 : version == 4 ? 0x0C : 0;
  const std::uint8_t grouping = version == 3 ? 0x20 : version == 4 ? 0x40 : 0;
  // A packed frame keeps its remaining flags and the extra bytes in front of its data, since those
  // are needed to unpack it.
  if (f.format & packed) {
    notes.push_back(frame_note(f.index, " is compressed/encrypted; archive or discard is required"));
  } else {
    if (f.format & grouping) {
      if (f.data.empty()) return fail("Missing grouping identity");
      const unsigned identity = byte_at(f.data, 0);
      f.data.erase(0, 1);
      notes.push_back(frame_note(f.index, " grouping identity " + std::to_string(identity) + " is removed"));
      f.format &= static_cast<std::uint8_t>(~grouping);
    }
    // The grouping byte is already gone, so the indicator starts at offset 0. With grouping, data
    // 07 00 00 00 05 and five more bytes shrinks from 10 to 9 and then to 5, which matches the
    // declared 5.
    if (version == 4 && (f.format & 0x01)) {
      if (f.data.size() < 4) return fail("Missing data length indicator");
      auto length = decode_syncsafe_u32(f.data);
      if (!length) return std::unexpected(std::move(length.error()));
      f.data.erase(0, 4);
      if (*length != f.data.size()) return fail("Data length indicator mismatch");
      notes.push_back(frame_note(f.index, " validated data length indicator is removed"));
      f.format &= static_cast<std::uint8_t>(~0x01);
    }
  }
  if (version == 2) {
    const std::string source_id = f.id;
    auto mapped = map_v22_frame_id(source_id);
    // An identifier without a mapping still needs four characters, so ABC becomes ZABC.
    f.id = mapped ? std::string(*mapped) : "Z" + source_id;
    if (source_id == "PIC") {
      // The five bytes are the text encoding, three characters of image format and the picture
      // type.
      if (f.data.size() < 5) return fail("Truncated v2.2 picture header");
      const std::string_view format = std::string_view(f.data).substr(1, 3);
      const char* mime = format == "PNG" ? "image/png"
                         : format == "JPG" ? "image/jpeg"
                         : format == "-->" ? "-->"
                                           : nullptr;
      if (mime) {
        // APIC wants a MIME text ended by 00 where PIC has three characters: 00 PNG 03 becomes 00
        // image/png 00 03. Everything from the picture type on is kept. The format is compared
        // exactly, so lower-case png is not converted.
        f.data = f.data.substr(0, 1) + mime + '\0' + f.data.substr(4);
      } else {
        f.status = 0x80;  // kept as stored, and marked so nothing rewrites it
      }
    }
  }
  Id3Frame out;
  const std::uint8_t target = version == 4 ? 4 : 3;
  // Must run before the next line moves the identifier out. It uses the flags as cleared above, so
  // the encoded frame and the fields of the result agree.
  out.raw = encode_id3_frame(f.id, f.data, f.status, f.format, target);
  out.id = std::move(f.id);
  out.status_flags = f.status;
  out.format_flags = f.format;
  return out;
}

}  // namespace

Result<std::string> decode_unsynchronisation(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += bytes[i];
    // A final FF has no partner to test and is kept as it is.
    if (byte_at(bytes, i) != 0xFF || i + 1 == bytes.size()) continue;
    const std::uint8_t next = byte_at(bytes, i + 1);
    if (next >= 0xE0) return fail("Unescaped synchronization in flagged ID3 data");
    if (next != 0x00) continue;
    // An escape stands only before 00 or E0 and above, or at the end. So FF 00 00 gives FF 00, FF
    // 00 E0 gives FF E0, and FF 00 41 is refused because its 00 could be data.
    if (i + 2 < bytes.size()) {
      const std::uint8_t after = byte_at(bytes, i + 2);
      if (after >= 0x01 && after <= 0xDF) return fail("Ambiguous unsynchronization escape");
    }
    ++i;  // the escape byte is dropped
  }
  return out;
}

// The returned view points at a literal in the table, so it stays valid after the argument is
// gone.
std::optional<std::string_view> map_v22_frame_id(std::string_view id) {
  for (const auto& [from, to] : kV22FrameIds)
    if (from == id) return to;
  return std::nullopt;
}

Result<LegacyReview> review_legacy_id3(std::string_view bytes) {
  auto total = check_id3_header(bytes);
  if (!total) return std::unexpected(std::move(total.error()));
  if (*total == 0) return fail("Legacy review requires a leading ID3 tag");
  // From here on the ten header bytes, the body and the footer are known to lie inside the buffer,
  // so the cuts below need no checks of their own.
  if (*total > bytes.size()) return fail("Truncated ID3 container");

  LegacyReview review;
  const std::uint8_t version = byte_at(bytes, 3);
  const std::uint8_t flags = byte_at(bytes, 5);
  review.source_version = version;
  review.source_flags = flags;
  review.tag.size = *total;
  review.tag.version = version == 4 ? 4 : 3;
  // Read without a test because check_id3_header has already decoded the same four bytes.
  const std::uint64_t declared = *decode_syncsafe_u32(bytes.substr(6, 4));
  std::string body(bytes.substr(10, declared));

  if (flags & 0x20) review.notes.emplace_back("Experimental tag indicator is cleared in the ordinary target");
  if (version == 2)
    review.notes.emplace_back("ID3v2.2 frame identifiers/layout are converted to the target version");
  const bool footer = version == 4 && (flags & 0x10);
  if (footer) {
    // The footer repeats the seven header bytes after the signature: version, revision, flags and
    // size.
    const std::string_view stored = bytes.substr(10 + declared, 10);
    if (stored.substr(0, 3) != "3DI" || stored.substr(3) != bytes.substr(3, 7))
      return fail("ID3 footer does not match the header");
    review.notes.emplace_back("Matching v2.4 footer is removed from the ordinary target");
  }
  // Frame sizes in 2.2 and 2.3 count decoded bytes, so the body must be decoded before the walk.
  // In 2.4 they count stored bytes, and normalise_frame decodes frame by frame.
  if (version < 4 && (flags & 0x80)) {
    auto decoded = decode_unsynchronisation(body);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    body = std::move(*decoded);
    review.notes.emplace_back("Whole-tag unsynchronization is decoded before frame parsing");
  }
  const std::uint64_t size = body.size();

  // The extended header.
  std::uint64_t frames_start = 0;
  std::optional<std::uint32_t> padding_declared;
  std::optional<std::uint32_t> crc;
  if (version != 2 && (flags & 0x40)) {
    if (size < 6) return fail("Truncated extended header");
    std::vector<std::string> notes{"Extended header is removed from the ordinary target"};
    if (version == 3) {
      // The 2.3 length leaves out its own four bytes: 6 puts the first frame at offset 10, and 10,
      // with a CRC, puts it at 14. The test against size also covers the reads of padding and CRC
      // below.
      const std::uint64_t length = bytes::load_u32be(body.data());
      if ((length != 6 && length != 10) || length + 4 > size)
        return fail("Invalid v2.3 extended header size");
      const std::uint8_t b4 = byte_at(body, 4);
      if (byte_at(body, 5) != 0 || (b4 != 0 && b4 != 0x80) || ((b4 == 0x80) != (length == 10)))
        return fail("Invalid v2.3 extended flags/CRC");
      padding_declared = bytes::load_u32be(body.data() + 6);
      if (length == 10) crc = bytes::load_u32be(body.data() + 10);
      frames_start = length + 4;
    } else {
      auto length_or = decode_syncsafe_u32(body);
      if (!length_or) return std::unexpected(std::move(length_or.error()));
      const std::uint64_t length = *length_or;
      // The 2.4 length counts itself, so it is compared with size directly and is also where the
      // frames start. Mask 0x8F leaves the three flags of the table below.
      if (length < 6 || length > size || byte_at(body, 4) != 1 || (byte_at(body, 5) & 0x8F))
        return fail("Invalid v2.4 extended header");
      const std::uint8_t ext_flags = byte_at(body, 5);
      std::uint64_t p = 6;
      // Each set flag adds a length byte and that many data bytes, in this order. With 0x20 and
      // 0x10 set, p goes from 6 to 12 to 14, so the header must declare 14.
      constexpr std::pair<std::uint8_t, std::uint64_t> kFlagData[] = {{0x40, 0}, {0x20, 5}, {0x10, 1}};
      for (const auto& [flag, data_length] : kFlagData) {
        if (!(ext_flags & flag)) continue;
        // p never passes length, which never passes size.
        if (p >= size || byte_at(body, p) != data_length || data_length + 1 > length - p)
          return fail("Invalid extended flag data");
        if (flag == 0x20) {
          const std::string_view digits = std::string_view(body).substr(p + 1, 5);
          // Five syncsafe digits hold 35 bits; a first digit of at most 0x0F leaves 4 + 28 = 32,
          // which fits the value.
          if (byte_at(digits, 0) > 0x0F) return fail("Invalid syncsafe CRC");
          std::uint32_t value = byte_at(digits, 0);
          for (std::size_t i = 1; i < 5; ++i) {
            if (byte_at(digits, i) >= 0x80) return fail("Invalid syncsafe CRC");
            value = (value << 7) | byte_at(digits, i);
          }
          crc = value;
        } else if (flag == 0x10) {
          static constexpr char kHex[] = "0123456789abcdef";
          const std::uint8_t r = byte_at(body, p + 1);
          notes.push_back(std::string("Target removes original tag restrictions 0x") + kHex[r >> 4] +
                          kHex[r & 15]);
        }
        p += data_length + 1;
      }
      if (p != length) return fail("Unexpected extended-header data");
      if (ext_flags & 0x40) return fail("Update tags require complete multi-tag resolution before conversion");
      frames_start = length;
    }
    review.notes.insert(review.notes.end(), notes.begin(), notes.end());
  }

  // The frames.
  const std::uint64_t header_length = version == 2 ? 6 : 10;
  const std::size_t id_length = version == 2 ? 3 : 4;
  std::uint64_t p = frames_start;
  std::uint64_t frames_end = size;
  while (p < size) {
    // A zero where an identifier would start means padding, which must then be zero to the end of
    // the body.
    if (body[p] == '\0') {
      if (std::any_of(body.begin() + static_cast<std::ptrdiff_t>(p), body.end(), [](char c) { return c != 0; }))
        return fail("Nonzero ID3 padding");
      frames_end = p;
      break;
    }
    if (size - p < header_length) return fail("Truncated frame header");
    const std::string_view header = std::string_view(body).substr(p, header_length);
    for (std::size_t i = 0; i < id_length; ++i)
      if (!id3model::is_frame_id_byte(header[i])) return fail("Invalid frame identifier");
    std::uint64_t frame_size = 0;
    if (version == 2) {
      frame_size = bytes::load_u24be(header.data() + 3);
    } else if (version == 3) {
      frame_size = bytes::load_u32be(header.data() + 4);
    } else {
      auto s = decode_syncsafe_u32(header.substr(4));
      if (!s) return std::unexpected(std::move(s.error()));
      frame_size = *s;
    }
    // The header test above keeps this subtraction from wrapping. With size 100, p at 80 and a
    // 10-byte header, a frame may hold at most 10 bytes.
    if (frame_size == 0 || frame_size > size - p - header_length)
      return fail("Invalid/truncated legacy frame");
    const std::uint8_t status = version == 2 ? 0 : byte_at(header, 8);
    const std::uint8_t format = version == 2 ? 0 : byte_at(header, 9);
    // These masks are the bits that 2.3 and 2.4 leave undefined: 2.3 uses the top three of both
    // bytes, 2.4 uses 0x70 and 0x4F.
    if ((version == 3 && ((status | format) & 0x1F)) ||
        (version == 4 && ((status & 0x8F) || (format & 0xB0))))
      return fail("Reserved frame flags");

    const std::size_t index = review.tag.frames.size();
    std::vector<std::string> notes;
    auto normalised = normalise_frame(
        SourceFrame{index, std::string(header.substr(0, id_length)),
                    body.substr(p + header_length, frame_size), status, format},
        version, flags, notes);
    if (!normalised) return std::unexpected(std::move(normalised.error()));
    // The three lists grow together, an empty note list included, so one index names the same
    // frame in all. The source identifier is kept here because normalising a 2.2 frame replaces
    // it.
    review.source_frame_ids.emplace_back(header.substr(0, id_length));
    review.frame_notes.push_back(std::move(notes));
    review.tag.frames.push_back(std::move(*normalised));
    p += header_length + frame_size;
    // Tested after the append, so exactly kMaxId3Frames frames still pass.
    if (review.tag.frames.size() > kMaxId3Frames) return fail("Too many ID3 frames");
  }

  // Closing checks.
  if (padding_declared && *padding_declared != size - frames_end) return fail("Extended-header padding mismatch");
  if (footer && frames_end != size) return fail("Footer tags cannot contain padding");
  if (crc) {
    // The 2.3 CRC covers the frames alone, the 2.4 one the padding as well.
    const std::uint64_t end = version == 3 ? frames_end : size;
    if (bytes::crc32_ieee(std::string_view(body).substr(frames_start, end - frames_start)) != *crc)
      return fail("Extended-header CRC mismatch");
    review.notes.emplace_back("Extended-header CRC validated; target omits the source CRC");
  }

  // The comment field, from the last unflagged COMM with an empty description;
  // every such text is listed in tag order.
  for (const Id3Frame& frame : review.tag.frames) {
    if (frame.id != "COMM" || frame.status_flags != 0 || frame.format_flags != 0) continue;
    auto parts = split_comment_body(frame.body());
    // A comment that cannot be split or decoded is passed over and does not fail the review.
    if (!parts) continue;
    const auto encoding = byte_at(frame.body(), 0);
    auto description = decode_id3_value(parts->first, encoding, parts->first);
    if (!description || !description->empty()) continue;
    auto text = decode_id3_value(parts->second, encoding, parts->first);
    if (!text) continue;
    // The list takes a copy first, because the next line moves the text away.
    review.tag.comments.push_back(*text);
    review.tag.fields.as_object().insert("comment", json::JsonValue(std::move(*text)));
  }
  return review;
}

}  // namespace olnar::brelwick
