/*
 * Reads ID3v2 tags of versions 2.2 to 2.4 into a GenericTag, from memory or from a stream.
 * parse_id3v2_tag checks the header, undoes unsynchronisation, steps over an extended header and
 * walks the frames until the bytes run out, an id is invalid or a frame is cut short. A
 * FrameReader per frame adds its items and pictures to the tag; then the frame is saved as a
 * StoredField, whose index is the `source` of what was made from it. The stream functions rely on
 * the header alone to find where a tag ends.
 */
#include "platform/audiometa/id3v2.h"

#include <string>
#include <utility>

#include "platform/audiometa/genres.h"
#include "platform/audiometa/id3_text.h"
#include "platform/bytes/cursor.h"

namespace olnar::audiometa {
namespace {

constexpr std::uint8_t kFooterFlag = 0x10;
constexpr std::uint8_t kUnsyncFlag = 0x80;
// In version 2.2 this bit marks a compressed tag instead, so each test of it also looks at the
// version.
constexpr std::uint8_t kExtendedHeaderFlag = 0x40;
// Values taken from one text frame; the rest of a longer list stays in the
// stored frame.
constexpr std::size_t kMaxValuesPerFrame = 65536;

// Frame format flags, by version.
constexpr std::uint8_t kV3Compressed = 0x80;
constexpr std::uint8_t kV3Encrypted = 0x40;
constexpr std::uint8_t kV3Grouped = 0x20;
constexpr std::uint8_t kV4Grouped = 0x40;
constexpr std::uint8_t kV4Compressed = 0x08;
constexpr std::uint8_t kV4Encrypted = 0x04;
constexpr std::uint8_t kV4Unsync = 0x02;
constexpr std::uint8_t kV4DataLength = 0x01;

// Version 2.2 frame ids and the 2.3/2.4 frames they became.
constexpr std::pair<std::string_view, std::string_view> kV22Ids[] = {
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
    {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TYE", "TYER"}, {"TRK", "TRCK"},
    {"TPA", "TPOS"}, {"TCO", "TCON"}, {"TCM", "TCOM"}, {"TXT", "TEXT"}, {"TPB", "TPUB"},
    {"TCR", "TCOP"}, {"TLA", "TLAN"}, {"TRC", "TSRC"}, {"TBP", "TBPM"}, {"TKE", "TKEY"},
    {"TEN", "TENC"}, {"TSS", "TSSE"}, {"TOA", "TOPE"}, {"TOT", "TOAL"}, {"TOL", "TOLY"},
    {"TOR", "TORY"}, {"TMT", "TMED"}, {"TLE", "TLEN"}, {"TOF", "TOFN"}, {"TCP", "TCMP"},
    {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSP", "TSOP"}, {"TST", "TSOT"},
    {"TDA", "TDAT"}, {"TIM", "TIME"}, {"TRD", "TRDA"}, {"TSI", "TSIZ"}, {"TFT", "TFLT"},
    {"TXX", "TXXX"}, {"WXX", "WXXX"}, {"COM", "COMM"}, {"ULT", "USLT"}, {"PIC", "APIC"},
    {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
    {"WPB", "WPUB"}, {"POP", "POPM"}, {"UFI", "UFID"}, {"GP1", "GRP1"}, {"MVN", "MVNM"},
    {"MVI", "MVIN"},
};

std::string modern_id(std::string_view id, std::uint8_t major) {
  if (major != 2) return std::string(id);
  return std::string(v22_frame_id_successor(id).value_or(id));
}

bool valid_frame_id(std::string_view id) {
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return !id.empty();
}

// Removes the 0x00 that unsynchronisation puts after every 0xFF.
std::string undo_unsync(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    out += in[i];
    // Each zero is dropped once and the byte after it is not dropped in turn: FF 00 00 becomes FF
    // 00. An FF at the very end stays as it is.
    if (static_cast<unsigned char>(in[i]) == 0xFF && i + 1 < in.size() && in[i + 1] == '\0') ++i;
  }
  return out;
}

// Joins four 7-bit groups into 28 bits: 00 00 02 01 gives 2 * 128 + 1 = 257. Top bits are dropped
// without a check.
std::uint32_t syncsafe(std::uint32_t v) {
  return ((v >> 24) & 0x7F) << 21 | ((v >> 16) & 0x7F) << 14 | ((v >> 8) & 0x7F) << 7 | (v & 0x7F);
}

// Builds the items and pictures of one frame.
class FrameReader {
 public:
  FrameReader(GenericTag& tag, std::uint32_t source) : tag_(tag), source_(source) {}

  // TXXX and WXXX must be tested before the first-letter cases that would also match them. Turning
  // empty bodies away first lets the readers below take body[0] without a check.
  void read(const std::string& id, std::string_view body, bool opaque, std::uint8_t major) {
    if (opaque || body.empty()) return binary(id, body, opaque);
    if (id == "TXXX") return user_text(body);
    if (id == "WXXX") return user_url(body);
    if (id[0] == 'T') return text(id, body);
    if (id[0] == 'W') return url(id, body);
    if (id == "COMM" || id == "USLT") return described(id, body);
    if (id == "APIC") return picture(body, major);
    binary(id, body);
  }

  std::uint32_t items_made() const { return count_; }
  std::uint32_t pictures_made() const { return pictures_; }

 private:
  TagItem base(std::string native, const std::optional<GenericKey>& key, std::string_view body) {
    TagItem item;
    item.key = key;
    item.native_key = std::move(native);
    // The whole frame body, not the value's share of it: two artists in one TPE1 carry equal
    // `raw`. It is copied because `body` may view a buffer that lives only for its frame's pass of
    // the loop.
    item.raw = std::string(body);
    item.source = source_;
    return item;
  }

  void push(TagItem item) {
    tag_.items.push_back(std::move(item));
    ++count_;
  }

  // A frame kept as bytes: its key only when its content is readable.
  void binary(const std::string& id, std::string_view body, bool opaque = false) {
    TagItem item = base(id, opaque ? std::nullopt : key_from_native(TagKind::Id3v2, id), body);
    item.kind = ValueKind::Binary;
    push(std::move(item));
  }

  void text(const std::string& id, std::string_view body) {
    const auto enc = static_cast<std::uint8_t>(body[0]);
    const std::optional<GenericKey> key = key_from_native(TagKind::Id3v2, id);
    // Kept across the loop, so a byte-order mark on the first value also sets the order for later
    // ones without a mark. Until a mark is seen, the hint is little-endian.
    bool big_endian = false;
    for (std::string_view v : split_id3_values(body.substr(1), enc, kMaxValuesPerFrame)) {
      std::string value = decode_id3_value(v, enc, big_endian);
      if (id == "TRCK" || id == "TPOS") {
        const bool track = id == "TRCK";
        // "3/12" gives "3" and "12", "3" gives no total, and "/12" gives an empty number beside
        // its total. Each part is an item of its own and counts as one for the frame.
        const std::size_t slash = value.find('/');
        TagItem number = base(id, track ? GenericKey::TrackNumber : GenericKey::DiscNumber, body);
        number.text = value.substr(0, slash);
        push(std::move(number));
        if (slash != std::string::npos) {
          TagItem total = base(id, track ? GenericKey::TrackTotal : GenericKey::DiscTotal, body);
          total.text = value.substr(slash + 1);
          push(std::move(total));
        }
        continue;
      }
      TagItem item = base(id, key, body);
      item.text = id == "TCON" ? resolve_id3_genre(value) : std::move(value);
      push(std::move(item));
    }
  }

  // The encoding, the decoded description and the bytes after it of a
  // user frame (TXXX, WXXX).
  struct UserFrame {
    std::uint8_t encoding;
    std::string description;
    std::string_view rest;
    // The order left by the description, carried on to values without a mark.
    bool big_endian = false;
  };
  static UserFrame user_frame(std::string_view body) {
    UserFrame f{static_cast<std::uint8_t>(body[0]), {}, {}};
    std::string_view desc;
    split_id3_terminated(body.substr(1), f.encoding, desc, f.rest);
    f.description = decode_id3_value(desc, f.encoding, f.big_endian);
    return f;
  }

  void user_text(std::string_view body) {
    UserFrame f = user_frame(body);
    const std::string native = "TXXX:" + f.description;
    const std::optional<GenericKey> key = key_from_native(TagKind::Id3v2, native);
    for (std::string_view v : split_id3_values(f.rest, f.encoding, kMaxValuesPerFrame)) {
      TagItem item = base(native, key, body);
      item.text = decode_id3_value(v, f.encoding, f.big_endian);
      item.description = f.description;
      push(std::move(item));
    }
  }

  void user_url(std::string_view body) {
    UserFrame f = user_frame(body);
    std::string description = std::move(f.description);
    std::string_view rest = f.rest;
    std::string native = "WXXX:" + description;
    TagItem item = base(native, key_from_native(TagKind::Id3v2, native), body);
    item.kind = ValueKind::Locator;
    std::string_view url_bytes;
    std::string_view ignored;
    // The encoding byte covers only the description: the URL itself is read as Latin-1. Bytes
    // after its first zero remain in `raw` alone.
    split_id3_terminated(rest, kEncLatin1, url_bytes, ignored);
    item.text = latin1_to_utf8(url_bytes);
    item.description = std::move(description);
    push(std::move(item));
  }

  void url(const std::string& id, std::string_view body) {
    TagItem item = base(id, key_from_native(TagKind::Id3v2, id), body);
    item.kind = ValueKind::Locator;
    std::string_view url_bytes;
    std::string_view ignored;
    split_id3_terminated(body, kEncLatin1, url_bytes, ignored);
    item.text = latin1_to_utf8(url_bytes);
    push(std::move(item));
  }

  // COMM and USLT: encoding, language, description, text.
  void described(const std::string& id, std::string_view body) {
    if (body.size() < 4) return binary(id, body);
    const auto enc = static_cast<std::uint8_t>(body[0]);
    std::string_view desc;
    std::string_view rest;
    split_id3_terminated(body.substr(4), enc, desc, rest);
    bool big_endian = false;
    std::string description = decode_id3_value(desc, enc, big_endian);
    std::string native = id;
    std::optional<GenericKey> key = id == "USLT" ? GenericKey::UnsyncLyrics : GenericKey::Comment;
    // A COMM described "x" is keyed "COMM:x" and has no generic key, so it does not count as the
    // tag's Comment. USLT keeps its key with or without a description.
    if (id == "COMM" && !description.empty()) {
      native += ":" + description;
      key = std::nullopt;
    }
    TagItem item = base(std::move(native), key, body);
    std::string_view text_bytes;
    std::string_view ignored;
    split_id3_terminated(rest, enc, text_bytes, ignored);
    item.text = decode_id3_value(text_bytes, enc, big_endian);
    item.description = std::move(description);
    item.language = latin1_to_utf8(body.substr(1, 3));
    push(std::move(item));
  }

  // APIC (v2.3/2.4: MIME text) and PIC (v2.2: 3-letter image format).
  void picture(std::string_view body, std::uint8_t major) {
    // Both forms arrive under the id APIC, so `major` picks the layout, and the binary fallbacks
    // name the stored id themselves.
    const auto enc = static_cast<std::uint8_t>(body[0]);
    std::string_view rest = body.substr(1);
    Picture pic;
    if (major == 2) {
      if (rest.size() < 3) return binary("PIC", body);
      const std::string_view format = rest.substr(0, 3);
      if (format == "PNG") pic.mime = "image/png";
      else if (format == "JPG") pic.mime = "image/jpeg";
      else pic.mime = latin1_to_utf8(format);
      rest.remove_prefix(3);
    } else {
      std::string_view mime;
      split_id3_terminated(rest, kEncLatin1, mime, rest);
      pic.mime = latin1_to_utf8(mime);
    }
    // Guards the type byte below. A MIME text without a terminator also ends here, as it leaves
    // nothing after it.
    if (rest.empty()) return binary(major == 2 ? "PIC" : "APIC", body);
    pic.type = static_cast<std::uint8_t>(rest[0]);
    std::string_view desc;
    split_id3_terminated(rest.substr(1), enc, desc, rest);
    bool big_endian = false;
    pic.description = decode_id3_value(desc, enc, big_endian);
    pic.data = std::string(rest);
    pic.source = source_;
    tag_.pictures.push_back(std::move(pic));
    ++pictures_;
  }

  GenericTag& tag_;
  std::uint32_t source_;
  std::uint32_t count_ = 0;
  std::uint32_t pictures_ = 0;
};

}  // namespace

std::optional<std::string_view> v22_frame_id_successor(std::string_view id) {
  for (auto [old_id, new_id] : kV22Ids)
    if (old_id == id) return new_id;
  return std::nullopt;
}

// The size field leaves out header and footer: size 1000 gives 1010, or 1020 with a v2.4 footer.
std::uint64_t Id3v2Header::total_size() const {
  std::uint64_t total = kId3v2HeaderSize + size;
  if (major == 4 && (flags & kFooterFlag)) total += kId3v2HeaderSize;
  return total;
}

std::optional<Id3v2Header> parse_id3v2_header(std::string_view b) {
  bytes::Cursor c(b);
  auto magic = c.take(3);
  auto major = c.u8();
  auto minor = c.u8();
  auto flags = c.u8();
  auto size = c.u32be();
  // Size is read last and needs four more bytes, so once it is there the fields before it are too
  // and can be dereferenced.
  if (!magic || *magic != "ID3" || !size) return std::nullopt;
  Id3v2Header h;
  h.major = *major;
  h.minor = *minor;
  h.flags = *flags;
  if (h.major < 2 || h.major > 4 || h.minor == 0xFF || (*size & 0x80808080u)) return std::nullopt;
  h.size = syncsafe(*size);
  return h;
}

std::optional<GenericTag> parse_id3v2_tag(std::string_view bytes) {
  const std::optional<Id3v2Header> h = parse_id3v2_header(bytes);
  if (!h) return std::nullopt;
  GenericTag tag(TagKind::Id3v2);
  tag.id3_version = h->major;
  tag.id3_flags = h->flags;
  std::string_view body = bytes.substr(kId3v2HeaderSize);
  body = body.substr(0, std::min<std::uint64_t>(body.size(), h->size));
  // v2.2 compression has no defined scheme: the frames cannot be read.
  if (h->major == 2 && (h->flags & kExtendedHeaderFlag)) return tag;

  // Declared out here because `body` may view it until the last frame is read. In 2.2 and 2.3 the
  // frame sizes count the bytes after undoing; 2.4 is undone frame by frame below, since there the
  // sizes count the bytes as stored.
  std::string unsynced;
  if (h->major < 4 && (h->flags & kUnsyncFlag)) {
    unsynced = undo_unsync(body);
    body = unsynced;
  }
  bytes::Cursor c(body);
  if (h->major >= 3 && (h->flags & kExtendedHeaderFlag)) {
    auto ext = c.u32be();
    if (!ext) return tag;
    // v2.3 counts the bytes after the size field; v2.4 the whole header.
    const std::uint64_t skip = h->major == 3 ? *ext : std::uint64_t{syncsafe(*ext)};
    // The four size bytes are already consumed: a v2.4 size of 6 leaves 2 to skip, while a v2.3
    // size of 6 leaves all 6. A v2.4 size below 4 would wrap the subtraction, so it ends the read
    // with no frames.
    if (h->major == 3 ? !c.skip(skip) : (skip < 4 || !c.skip(skip - 4))) return tag;
  }

  const std::size_t id_size = h->major == 2 ? 3 : 4;
  // 3 + 3 bytes in v2.2, 4 + 4 + 2 in the others. With a full frame header at hand, the fixed-size
  // reads dereferenced below cannot fail.
  while (c.remaining() >= (h->major == 2 ? 6u : 10u)) {
    auto raw_id = c.take(id_size);
    if (!raw_id || !valid_frame_id(*raw_id)) break;  // padding or garbage
    std::uint64_t size = 0;
    std::uint8_t status = 0;
    std::uint8_t format = 0;
    if (h->major == 2) {
      size = *c.u24be();
    } else {
      const std::uint32_t stored = *c.u32be();
      // Some writers store plain sizes in v2.4; a byte with the top bit set
      // can only mean that.
      size = (h->major == 4 && !(stored & 0x80808080u)) ? syncsafe(stored) : stored;
      status = *c.u8();
      format = *c.u8();
    }
    auto frame = c.take(size);
    if (!frame) break;  // cut short: keep the whole frames before it

    const std::string id = modern_id(*raw_id, h->major);
    std::string_view data = *frame;
    bool opaque = false;
    std::string frame_unsynced;
    if (h->major == 3) {
      opaque = format & (kV3Compressed | kV3Encrypted);
      if (!opaque && (format & kV3Grouped)) data.remove_prefix(std::min<std::size_t>(1, data.size()));
    } else if (h->major == 4) {
      opaque = format & (kV4Compressed | kV4Encrypted);
      if (!opaque) {
        // A group byte and a four-byte length may stand before the content, 5 bytes with both
        // flags. They are skipped unread, and the clamp keeps a shorter frame from being cut past
        // its end.
        std::size_t extra = 0;
        if (format & kV4Grouped) extra += 1;
        if (format & kV4DataLength) extra += 4;
        data.remove_prefix(std::min(extra, data.size()));
        if ((format & kV4Unsync) || (h->flags & kUnsyncFlag)) {
          frame_unsynced = undo_unsync(data);
          data = frame_unsynced;
        }
      }
    }
    // Taken before the push at the end of the loop, so it is the index this frame's StoredField is
    // about to get.
    const auto source = static_cast<std::uint32_t>(tag.stored.size());
    FrameReader reader(tag, source);
    reader.read(id, data, opaque, h->major);
    StoredField field;
    field.id = std::string(*raw_id);
    field.status_flags = status;
    field.format_flags = format;
    // The frame as taken, not `data`: in v2.4 the group byte, length and unsynchronisation stay
    // in, as the saved format flags say.
    field.body = std::string(*frame);
    // render_id3v2_frames copies a frame as stored only while as many items and pictures still
    // name it as were made here.
    field.item_count = reader.items_made();
    field.picture_count = reader.pictures_made();
    tag.stored.push_back(std::move(field));
  }
  return tag;
}

std::expected<Id3v2AtResult, StreamFailure> read_id3v2_at(Stream& s, std::uint64_t pos,
                                                          std::uint64_t max_piece) {
  auto head = read_up_to(s, pos, kId3v2HeaderSize);
  if (!head) return std::unexpected(head.error());
  Id3v2AtResult result;
  result.end = pos;
  const std::optional<Id3v2Header> h = parse_id3v2_header(*head);
  if (!h) return result;
  // Tested before the second read, as a 28-bit size can claim nearly 256 MiB.
  if (h->total_size() > max_piece)
    return std::unexpected(StreamFailure{"ID3v2 tag exceeds the piece limit"});
  auto bytes = read_up_to(s, pos, kId3v2HeaderSize + h->size);
  if (!bytes) return std::unexpected(bytes.error());
  result.tag = parse_id3v2_tag(*bytes);
  result.end = pos + h->total_size();
  return result;
}

StreamResult<std::uint64_t> skip_leading_id3v2(Stream& s, std::uint64_t pos, int max_tags) {
  // Only headers are read, and each valid one moves `pos` by 10 bytes or more. When the limit ends
  // the loop, another tag may still start at the returned position.
  for (int i = 0; i < max_tags; ++i) {
    auto head = read_up_to(s, pos, kId3v2HeaderSize);
    if (!head) return std::unexpected(head.error());
    const std::optional<Id3v2Header> h = parse_id3v2_header(*head);
    if (!h) break;
    pos += h->total_size();
  }
  return pos;
}

}  // namespace olnar::audiometa
