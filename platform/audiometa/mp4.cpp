/*
 * Finds the item list of an MP4 file and turns it into atoms and then into a format-neutral tag.
 * scan_mp4 walks the box headers through an Mp4Source and fills an Mp4Layout; read_mp4_ilst needs
 * that layout to load the list, and parse_ilst builds the atoms, with decode_atom_value settling
 * the kind of each value. ilst_to_tag then maps the atoms to items. A broken box structure fails
 * outright, while an intact one that falls outside the model is still read but sets read_only. The
 * remaining functions build values for writing and translate between generic keys, native keys and
 * atom identities.
 */
#include "platform/audiometa/mp4.h"

#include <cstring>

#include "platform/audiometa/genres.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::audiometa {

namespace {

// The box code works on unsigned bytes; the loads are the cursor's own.
std::uint32_t load_u32be(const unsigned char* p) {
  return bytes::load_u32be(reinterpret_cast<const char*>(p));
}

std::uint64_t load_u64be(const unsigned char* p) {
  return bytes::load_u64be(reinterpret_cast<const char*>(p));
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool is_padding_type(std::string_view type) { return type == "free" || type == "skip"; }

// Four bytes that read as a box type: printable ASCII or the copyright sign.
bool looks_like_box_type(const unsigned char* p) {
  for (int i = 0; i < 4; ++i)
    if (!((p[i] >= 0x20 && p[i] < 0x7F) || p[i] == 0xA9)) return false;
  return true;
}

// One level-by-level walk; recursion is bounded by kMaxMp4ScanDepth.
class Walker {
 public:
  Walker(Mp4Source& src, Mp4Layout& out) : src_(src), out_(out) {}

  // Steps through the boxes of [start, end) by their sizes and descends only into moov, udta and
  // meta, and into ilst through walk_ilst; the content of other boxes is passed over. The loop
  // ends because read_mp4_box_header accepts no size below 8, so p moves forward each time.
  Result<void> walk(std::uint64_t start, std::uint64_t end, std::uint8_t depth) {
    std::vector<Mp4BoxHeader> level;
    bool ilst_here = false;
    // Collected during the loop and judged after it, since keys and hdlr may stand on either side
    // of the ilst. The range test at the end also catches an ilst nested deeper inside this level.
    bool keyed_meta = false;  // this level is a meta's content with keys or an mdta handler
    const bool in_meta = !path_.empty() && path_.back().type == "meta";
    std::uint64_t p = start;
    while (p < end) {
      auto h = read_mp4_box_header(src_, p, end, state_.header_count);
      if (!h) return std::unexpected(std::move(h.error()));
      level.push_back(*h);
      if (depth == 0) {
        out_.top_level.push_back(*h);
        if (h->type == "moov") {
          // Which of two movies a player takes is its own choice; the
          // writer rebuilds one and cannot tell it is the one that counts.
          if (out_.moov) out_.read_only = true;
          else out_.moov = *h;
        }
        if (h->type == "moof" || h->type == "mfra") out_.fragmented = true;
      } else if (depth == 1 && path_.back().type == "moov" && h->type == "mvex") {
        // Depth 1 is reached only after a push onto path_, so the path_.back() in the condition
        // above has an element to return.
        out_.fragmented = true;
      }
      if (h->type == "ilst") {
        if (auto r = walk_ilst(*h); !r) return r;
        ilst_here = true;
      } else if (in_meta && h->type == "keys") {
        keyed_meta = true;
      } else if (in_meta && h->type == "hdlr") {
        // Handler type: after version/flags and the pre-defined word.
        if (h->end - h->content_start >= 12) {
          // The handler type is bytes 8 to 11 of the content. A shorter hdlr is no error; it just
          // does not mark the meta as keyed.
          unsigned char buf[12];
          if (auto r = src_.read_at(h->content_start, buf, 12); !r) return r;
          if (std::memcmp(buf + 8, "mdta", 4) == 0) keyed_meta = true;
        }
      } else if (depth < kMaxMp4ScanDepth && (h->type == "moov" || h->type == "udta")) {
        // At the depth limit a container is stepped over like a leaf, without an error. The pop
        // comes before the result is checked, so path_ stays balanced on failure too.
        path_.push_back(*h);
        auto r = walk(h->content_start, h->end, static_cast<std::uint8_t>(depth + 1));
        path_.pop_back();
        if (!r) return r;
      } else if (depth < kMaxMp4ScanDepth && h->type == "meta") {
        if (auto r = walk_meta(*h, depth); !r) return r;
      }
      p = h->end;
    }
    // Done after the loop so that the siblings include the boxes that follow the ilst as well as
    // those before it.
    if (ilst_here) out_.ilst_siblings = std::move(level);
    // Keyed metadata names its items through a separate table the writer
    // does not maintain.
    if (keyed_meta && out_.ilst && out_.ilst->start >= start && out_.ilst->end <= end)
      out_.read_only = true;
    return {};
  }

  // Shared by all levels of the walk and read by scan_mp4 once it ends. One header count for the
  // whole scan is what lets a single limit bound its work.
  Mp4ScanState state_;

 private:
  // Chooses where the children of a meta begin, then walks them one level deeper. With a zero
  // first word they start 4 bytes in. Otherwise the file is flagged, and the next four bytes
  // decide.
  Result<void> walk_meta(const Mp4BoxHeader& h, std::uint8_t depth) {
    if (h.end - h.content_start < 4) return fail(kMp4MetaTruncatedText);
    unsigned char vf[4];
    if (auto r = src_.read_at(h.content_start, vf, 4); !r) return r;
    std::uint64_t children = h.content_start + 4;
    if (load_u32be(vf) != 0) {
      state_.flagged = true;
      // A QuickTime-style meta has no version and flags: its content starts
      // with a child header. Walk it from there (read-only) rather than
      // misreading every child.
      if (h.end - h.content_start >= 8) {
        // Example: content that starts 00 00 00 21 "hdlr" has a first word of 33, which is the
        // size of a child, and "hdlr" passes as a type, so the children start at content_start. If
        // the bytes do not read as a type, the start stays 4 bytes in.
        unsigned char type[4];
        if (auto r = src_.read_at(h.content_start + 4, type, 4); !r) return r;
        if (looks_like_box_type(type)) children = h.content_start;
      }
    }
    path_.push_back(h);
    auto r = walk(children, h.end, static_cast<std::uint8_t>(depth + 1));
    path_.pop_back();
    return r;
  }

  Result<void> walk_ilst(const Mp4BoxHeader& h) {
    // One scan accepts a single ilst, wherever it stands; a second one fails the whole scan. The
    // size limit keeps what read_mp4_ilst later loads within bounds.
    if (state_.ilst_seen || h.size() > MAX_ILST_BYTES) return fail(kMp4IlstCountText);
    state_.ilst_seen = true;
    out_.ilst = h;
    // Copied while path_ still holds the ancestors, outermost first, without the ilst itself.
    out_.ilst_path = path_;
    const bool at_home = path_.size() == 3 && path_[0].type == "moov" &&
                         path_[1].type == "udta" && path_[2].type == "meta";
    // A list anywhere but moov/udta/meta is still read, but the file is not to be written.
    if (!at_home) out_.read_only = true;
    std::uint64_t q = h.content_start;
    while (q < h.end) {
      auto item = read_mp4_box_header(src_, q, h.end, state_.header_count);
      if (!item) return std::unexpected(std::move(item.error()));
      q = item->end;
      // Padding may hold arbitrary bytes, so its content must not be parsed as boxes. q has
      // already moved past the item, or this continue would loop forever.
      if (is_padding_type(item->type)) continue;
      std::uint64_t r = item->content_start;
      while (r < item->end) {
        auto c = read_mp4_box_header(src_, r, item->end, state_.header_count);
        if (!c) return std::unexpected(std::move(c.error()));
        r = c->end;
        const std::uint64_t content = c->end - c->content_start;
        if (c->type == "data") {
          // A data box opens with 8 bytes before its value: one byte that has to be 0, a 24-bit
          // type code, and a locale word. A nonzero first byte or locale has no place in the atom
          // model, so it makes the file read-only instead of failing.
          if (content < 8) return fail(kMp4DataTruncatedText);
          unsigned char d[8];
          if (auto rr = src_.read_at(c->content_start, d, 8); !rr) return rr;
          if (d[0] != 0 || load_u32be(d + 4) != 0) state_.flagged = true;
        } else if (c->type == "mean" || c->type == "name") {
          if (content < 4) return fail(kMp4FreeformTruncatedText);
          unsigned char vf[4];
          if (auto rr = src_.read_at(c->content_start, vf, 4); !rr) return rr;
          if (load_u32be(vf) != 0) state_.flagged = true;
        } else {
          // parse_ilst applies the same rules to the loaded bytes and sets its own read_only; keep
          // the two in step.
          state_.flagged = true;
        }
      }
    }
    return {};
  }

  Mp4Source& src_;
  Mp4Layout& out_;
  // The open ancestors of the level being walked, outermost first; its size equals the depth
  // passed to walk.
  std::vector<Mp4BoxHeader> path_;
};

// In-memory box header for the item-list parser; false on any fault.
bool box_in(std::string_view buf, std::size_t pos, std::size_t end, Mp4BoxHeader& b) {
  // REQUIRES: pos <= end <= buf.size(), or the subtraction wraps. The size forms are those of
  // read_mp4_box_header: 0 runs to the end, 1 means a 64-bit size after the type. b is written
  // only on success.
  if (end - pos < 8) return false;
  const unsigned char* p = bytes_of(buf) + pos;
  std::uint32_t size32 = load_u32be(p);
  std::uint64_t size = size32;
  std::uint64_t header = 8;
  if (size32 == 0) {
    size = end - pos;
  } else if (size32 == 1) {
    if (end - pos < 16) return false;
    size = load_u64be(p + 8);
    header = 16;
  }
  if (size < header || size > end - pos) return false;
  b.start = pos;
  b.content_start = pos + header;
  b.end = pos + size;
  b.type.assign(reinterpret_cast<const char*>(p + 4), 4);
  // The raw field is kept because parse_ilst must tell a plain 32-bit size from the 0 and 1 forms,
  // which the computed end no longer shows.
  b.size_field = size32;
  return true;
}

bool strict_utf16be(std::string_view bytes, std::string& out) {
  auto decoded = text::decode_utf16_strict(bytes, /*big_endian=*/true);
  if (!decoded) return false;
  out = std::move(*decoded);
  return true;
}

// The picture types of a data atom and the MIME type of each.
struct PictureType {
  std::uint32_t code;
  std::string_view mime;
};
// Used in both directions: AtomValue::picture looks up the code by MIME, decode_atom_value the
// MIME by code. mp4_value_type_code spells out the same four pairs, so a new type has to be added
// there too.
constexpr PictureType kPictureTypes[] = {
    {kMp4TypeGif, "image/gif"},
    {kMp4TypeJpeg, "image/jpeg"},
    {kMp4TypePng, "image/png"},
    {kMp4TypeBmp, "image/bmp"},
};

}  // namespace

Result<void> Mp4MemorySource::read_at(std::uint64_t offset, void* out, std::size_t n) {
  // The offset is tested first so that the subtraction cannot wrap. With 10 bytes, a read of 3 at
  // offset 8 fails because only 2 are left.
  if (offset > bytes_.size() || n > bytes_.size() - offset) return fail(kMp4ShortReadText);
  if (n != 0) std::memcpy(out, bytes_.data() + offset, n);
  return {};
}

Result<void> Mp4StreamSource::read_at(std::uint64_t offset, void* out, std::size_t n) {
  (void)ahead_.seek(offset);
  if (auto r = read_exact(ahead_, out, n); !r) return std::unexpected(std::move(r.error().message));
  return {};
}

Result<Mp4BoxHeader> read_mp4_box_header(Mp4Source& src, std::uint64_t start,
                                         std::uint64_t parent_end, std::uint64_t& header_count) {
  // The counter belongs to the caller and grows across calls, failed ones included, so the limit
  // holds for a whole scan and not for one level. Testing start > parent_end first keeps the
  // subtraction from wrapping.
  ++header_count;
  if (header_count > MAX_MP4_BOX_HEADERS || start > parent_end || parent_end - start < 8)
    return fail(kMp4HeaderBoundsText);
  unsigned char h[8];
  if (auto r = src.read_at(start, h, 8); !r) return std::unexpected(std::move(r.error()));
  Mp4BoxHeader b;
  b.size_field = load_u32be(h);
  b.type.assign(reinterpret_cast<const char*>(h + 4), 4);
  std::uint64_t size = b.size_field;
  std::uint64_t header = 8;
  if (b.size_field == 0) {
    // A size field of 0 means the box runs to the end of its parent.
    size = parent_end - start;
  } else if (b.size_field == 1) {
    unsigned char big[8];
    // Whether 16 bytes are left in the parent needs no test of its own: the check below wants a
    // size of at least 16 and at most what is left, so a box with less room fails there.
    if (auto r = src.read_at(start + 8, big, 8); !r) return std::unexpected(std::move(r.error()));
    size = load_u64be(big);
    header = 16;
  }
  // Compares with the room left rather than computing start + size, which a huge 64-bit size could
  // overflow.
  if (size < header || size > parent_end - start) return fail(kMp4OutsideParentText);
  b.start = start;
  b.content_start = start + header;
  b.end = start + size;
  return b;
}

Result<Mp4Layout> scan_mp4(Mp4Source& src, std::uint64_t length) {
  Mp4Layout layout;
  layout.length = length;
  Walker w(src, layout);
  auto r = w.walk(0, length, 0);
  if (!r) return std::unexpected(std::move(r.error()));
  layout.header_count = w.state_.header_count;
  // Flags are gathered during the walk and turned into read_only here, so the layout says in one
  // field whether the file may be rewritten.
  if (w.state_.flagged) layout.read_only = true;
  return layout;
}

// Takes the code as given; the length is not checked to be four.
AtomIdentity AtomIdentity::fourcc(std::string_view code) {
  AtomIdentity id;
  id.kind = Kind::Fourcc;
  id.code = std::string(code);
  return id;
}

AtomIdentity AtomIdentity::freeform(std::string_view mean, std::string_view name) {
  AtomIdentity id;
  id.kind = Kind::Freeform;
  id.code = "----";
  id.mean = std::string(mean);
  id.name = std::string(name);
  return id;
}

AtomValue AtomValue::utf8(std::string_view text) {
  AtomValue v;
  v.kind = AtomValueKind::Utf8Text;
  v.type_code = kMp4TypeUtf8;
  v.payload = std::string(text);
  return v;
}

// Uses the shortest of two widths that stays positive when read as signed. 120 becomes 00 78;
// 40000 is 9C 40, which two bytes would read back as -25536, so it is stored as 00 00 9C 40.
AtomValue AtomValue::tempo(std::uint32_t bpm) {
  AtomValue v;
  v.kind = AtomValueKind::SignedInteger;
  v.type_code = kMp4TypeBeSigned;
  v.signed_value = bpm;
  if (bpm <= 0x7FFF) {
    v.payload = {static_cast<char>(bpm >> 8), static_cast<char>(bpm & 0xFF)};
  } else {
    v.payload = {static_cast<char>(bpm >> 24), static_cast<char>((bpm >> 16) & 0xFF),
                 static_cast<char>((bpm >> 8) & 0xFF), static_cast<char>(bpm & 0xFF)};
  }
  return v;
}

AtomValue AtomValue::number_pair(std::uint16_t number, std::uint16_t total, bool disk) {
  AtomValue v;
  v.kind = AtomValueKind::TypedBytes;
  v.type_code = kMp4TypeReserved;
  // Track 3 of 12 becomes 00 00 00 03 00 0C 00 00. A disk value ends after the total, so it has
  // six bytes.
  v.payload = {0,
               0,
               static_cast<char>(number >> 8),
               static_cast<char>(number & 0xFF),
               static_cast<char>(total >> 8),
               static_cast<char>(total & 0xFF)};
  if (!disk) v.payload.append(2, '\0');
  return v;
}

AtomValue AtomValue::picture(std::string_view data, std::string_view mime) {
  AtomValue v;
  v.kind = AtomValueKind::Picture;
  v.payload = std::string(data);
  v.mime = std::string(mime);
  // Stays the code for a MIME type that is not in the table; the MIME text itself is kept in the
  // value.
  v.type_code = kMp4TypeReserved;
  for (const PictureType& t : kPictureTypes)
    if (t.mime == mime) v.type_code = t.code;
  return v;
}

// Sets the kind from the type code and checks the payload against it. A payload that does not fit,
// such as invalid UTF-8 under the UTF-8 code, keeps the default kind; its code and bytes are kept
// either way, so nothing stored is lost. Picture codes are tested first and count in any item.
AtomValue decode_atom_value(const AtomIdentity& item, std::uint32_t type_code,
                            std::string_view payload) {
  AtomValue v;
  v.type_code = type_code;
  v.payload = std::string(payload);
  for (const PictureType& t : kPictureTypes) {
    if (t.code != type_code) continue;
    v.kind = AtomValueKind::Picture;
    v.mime = std::string(t.mime);
    return v;
  }
  switch (type_code) {
    case kMp4TypeUtf8:
      if (text::is_valid_utf8(payload)) v.kind = AtomValueKind::Utf8Text;
      return v;
    case kMp4TypeUtf16:
      if (strict_utf16be(payload, v.utf16_text)) v.kind = AtomValueKind::Utf16Text;
      return v;
    case kMp4TypeReserved:
      // A cover stored without a picture code still counts as a picture, with an empty MIME type.
      if (!item.is_freeform() && item.code == "covr") v.kind = AtomValueKind::Picture;
      return v;
    case kMp4TypeBeSigned:
    case kMp4TypeBeUnsigned: {
      const std::size_t n = payload.size();
      if (n != 1 && n != 2 && n != 3 && n != 4 && n != 8) return v;
      std::uint64_t u = 0;
      // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended into
      // the sum.
      for (unsigned char c : payload) u = (u << 8) | c;
      if (type_code == kMp4TypeBeUnsigned) {
        v.kind = AtomValueKind::UnsignedInteger;
        v.unsigned_value = u;
      } else {
        v.kind = AtomValueKind::SignedInteger;
        // Sign extension: FF FE gives u = 0xFFFE with bit 15 set, so the bits from 16 up are
        // filled and the value is -2. Eight bytes need none, and shifting by 64 would be
        // undefined.
        if (n < 8 && (u >> (n * 8 - 1)) != 0) u |= ~std::uint64_t{0} << (n * 8);
        v.signed_value = static_cast<std::int64_t>(u);
      }
      return v;
    }
    default:
      return v;
  }
}

// Takes the whole ilst box, header included, and makes one atom per item, padding aside. Box or
// length faults fail the parse; oddities the model cannot express set read_only and the atom is
// kept.
Result<Mp4ItemList> parse_ilst(std::string_view box) {
  Mp4ItemList list;
  Mp4BoxHeader ilst;
  if (!box_in(box, 0, box.size(), ilst) || ilst.end != box.size())
    return fail(kMp4ParseFailedText);
  std::size_t q = ilst.content_start;
  while (q < ilst.end) {
    Mp4BoxHeader item;
    if (!box_in(box, q, ilst.end, item)) return fail(kMp4ParseFailedText);
    q = item.end;
    if (is_padding_type(item.type)) continue;
    Mp4Atom atom;
    const bool freeform_item = item.type == "----";
    atom.identity = AtomIdentity::fourcc(item.type);
    // True while the item and its children all use plain 32-bit sizes. Otherwise the atom also
    // keeps its stored bytes, since rebuilding it from the values would not give the same headers.
    bool canonical = item.size_field > 1;
    // A freeform item is modelled as mean, name, then data values only.
    bool freeform_ok = freeform_item;
    std::string mean, name;
    int child_index = 0;
    // Views into `box`, decoded only after the loop, because decode_atom_value needs the atom's
    // final identity.
    std::vector<std::pair<std::uint32_t, std::string_view>> data;
    std::size_t r = item.content_start;
    // The index advances in the loop header so that the continue below still counts the child; the
    // freeform order test relies on true positions.
    for (; r < item.end; ++child_index) {
      Mp4BoxHeader c;
      if (!box_in(box, r, item.end, c)) return fail(kMp4ParseFailedText);
      r = c.end;
      if (c.size_field <= 1) canonical = false;
      std::string_view content = box.substr(c.content_start, c.end - c.content_start);
      if (c.type == "data") {
        if (content.size() < 8) return fail(kMp4ParseFailedText);
        const unsigned char* d = bytes_of(content);
        if (d[0] != 0 || load_u32be(d + 4) != 0) list.read_only = true;
        if (freeform_item && child_index < 2) freeform_ok = false;
        // The low 24 bits are the type code: 00 00 00 0D gives 13.
        std::uint32_t type = (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3];
        data.emplace_back(type, content.substr(8));
      } else if (c.type == "mean" || c.type == "name") {
        if (content.size() < 4) return fail(kMp4ParseFailedText);
        if (!freeform_item) {
          list.read_only = true;
          continue;
        }
        const bool is_mean = c.type == "mean";
        if (child_index != (is_mean ? 0 : 1) || load_u32be(bytes_of(content)) != 0 ||
            !text::is_valid_utf8(content.substr(4)))
          freeform_ok = false;
        (is_mean ? mean : name) = std::string(content.substr(4));
      } else {
        list.read_only = true;
        freeform_ok = false;
      }
    }
    if (freeform_item) {
      // With freeform_ok still true, child 0 was the mean and child 1 the name, since anything
      // else there clears it; the count rules out an item that ended earlier. A freeform item that
      // fails keeps the plain "----" identity.
      if (freeform_ok && child_index >= 2)
        atom.identity = AtomIdentity::freeform(mean, name);
      else
        list.read_only = true;
    }
    atom.values.reserve(data.size());
    for (const auto& [type, payload] : data)
      atom.values.push_back(decode_atom_value(atom.identity, type, payload));
    if (!canonical) atom.stored = std::string(box.substr(item.start, item.end - item.start));
    list.atoms.push_back(std::move(atom));
  }
  return list;
}

Result<Mp4ItemList> read_mp4_ilst(Mp4Source& src, const Mp4Layout& layout) {
  // A file without an item list is no error; it reads as an empty list.
  if (!layout.ilst) return Mp4ItemList{};
  const std::uint64_t size = layout.ilst->size();
  if (size > MAX_ILST_BYTES) return fail(kMp4IlstCountText);
  // The list may hold megabytes of pictures: read into the string without
  // filling it first.
  std::string bytes;
  Result<void> read;
  // The callback's return value becomes the string's length, so a failed read leaves it empty. The
  // error itself leaves through `read`, as the callback can return only a size.
  bytes.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* out, std::size_t) {
    read = src.read_at(layout.ilst->start, out, static_cast<std::size_t>(size));
    return read ? static_cast<std::size_t>(size) : std::size_t{0};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return parse_ilst(bytes);
}

std::string mp4_data_type_name(std::uint32_t code) {
  switch (code) {
    case 0: return "Reserved";
    case 1: return "Utf8";
    case 2: return "Utf16";
    case 3: return "SJis";
    case 4: return "Utf8Sort";
    case 5: return "Utf16Sort";
    case 12: return "Gif";
    case 13: return "Jpeg";
    case 14: return "Png";
    case 21: return "BeSignedInteger";
    case 22: return "BeUnsignedInteger";
    case 23: return "BeFloat32";
    case 24: return "BeFloat64";
    case 27: return "Bmp";
    case 28: return "QuicktimeMetadata";
    case 65: return "Signed8BitInteger";
    case 66: return "Be16BitSignedInteger";
    case 67: return "Be32BitSignedInteger";
    case 70: return "BePointF32";
    case 71: return "BeDimensionsF32";
    case 72: return "BeRectF32";
    case 74: return "Be64BitSignedInteger";
    case 75: return "Unsigned8BitInteger";
    case 76: return "Be16BitUnsignedInteger";
    case 77: return "Be32BitUnsignedInteger";
    case 78: return "Be64BitUnsignedInteger";
    case 79: return "AffineTransformF64";
    default: return "Other(" + std::to_string(code) + ")";
  }
}

// Derives the code from the kind, and for pictures from the MIME text, so a value whose MIME was
// changed gets the matching code. Only typed bytes keep the code they carry.
std::uint32_t mp4_value_type_code(const AtomValue& v) {
  switch (v.kind) {
    case AtomValueKind::Utf8Text: return kMp4TypeUtf8;
    case AtomValueKind::Utf16Text: return kMp4TypeUtf16;
    case AtomValueKind::Picture:
      if (v.mime == "image/png") return kMp4TypePng;
      if (v.mime == "image/jpeg") return kMp4TypeJpeg;
      if (v.mime == "image/bmp") return kMp4TypeBmp;
      if (v.mime == "image/gif") return kMp4TypeGif;
      return kMp4TypeReserved;
    case AtomValueKind::SignedInteger:
    case AtomValueKind::Boolean: return kMp4TypeBeSigned;
    case AtomValueKind::UnsignedInteger: return kMp4TypeBeUnsigned;
    case AtomValueKind::TypedBytes: return v.type_code;
  }
  return v.type_code;
}

namespace {

constexpr std::string_view kFreeformMarker = "----:";

bool is_integer(const AtomValue& v) {
  return v.kind == AtomValueKind::SignedInteger || v.kind == AtomValueKind::UnsignedInteger;
}

// The number and total of a trkn or disk value: big-endian at bytes 2-3 and 4-5.
bool number_pair(const AtomValue& v, std::uint32_t& number, std::uint32_t& total) {
  if (v.is_text() || v.kind == AtomValueKind::Picture || is_integer(v) || v.payload.size() < 6)
    return false;
  // Bytes 00 00 00 03 00 0C give number 3 and total 12. Six bytes are enough, so the shorter disk
  // form passes as well as the eight-byte track form.
  const unsigned char* p = bytes_of(v.payload);
  number = (std::uint32_t{p[2]} << 8) | p[3];
  total = (std::uint32_t{p[4]} << 8) | p[5];
  return true;
}

// The genre a gnre value names: a 16-bit number, one above the ID3v1 index.
std::optional<std::string_view> numbered_genre(const AtomValue& v) {
  std::uint64_t n = 0;
  if (v.kind == AtomValueKind::TypedBytes && v.payload.size() == 2)
    n = (std::uint64_t{bytes_of(v.payload)[0]} << 8) | bytes_of(v.payload)[1];
  else if (v.kind == AtomValueKind::UnsignedInteger)
    n = v.unsigned_value;
  else if (v.kind == AtomValueKind::SignedInteger && v.signed_value > 0)
    n = static_cast<std::uint64_t>(v.signed_value);
  // Zero also stands for a value of any other shape. Stored 00 12 is 18, which names ID3v1 index
  // 17, "Rock".
  if (n == 0 || n > 256) return std::nullopt;
  return genre_name(static_cast<std::uint32_t>(n - 1));
}

TagItem ilst_item(std::optional<GenericKey> key, const std::string& native, ValueKind kind,
                  std::string text, std::string_view raw) {
  TagItem item;
  item.key = key;
  item.native_key = native;
  item.kind = kind;
  item.text = std::move(text);
  item.raw = std::string(raw);
  return item;
}

}  // namespace

std::string mp4_native_key(const AtomIdentity& id) {
  if (!id.is_freeform()) return id.code;
  std::string out(kFreeformMarker);
  out += id.mean;
  out += ':';
  out += id.name;
  return out;
}

AtomIdentity mp4_identity_of_native(std::string_view native) {
  if (!native.starts_with(kFreeformMarker)) return AtomIdentity::fourcc(native);
  const std::string_view rest = native.substr(kFreeformMarker.size());
  const std::size_t colon = rest.find(':');
  // Splits at the first colon, so "----:a:b:c" gives mean "a" and name "b:c". Without a second
  // colon the name is empty.
  if (colon == std::string_view::npos) return AtomIdentity::freeform(rest, "");
  return AtomIdentity::freeform(rest.substr(0, colon), rest.substr(colon + 1));
}

std::optional<AtomIdentity> mp4_identity_of_key(GenericKey key) {
  const std::optional<std::string_view> native = key_to_native(TagKind::Mp4Ilst, key);
  if (!native) return std::nullopt;
  return mp4_identity_of_native(*native);
}

// Goes through the atoms in order and makes one item per value, or two for a number with a total.
// Picture values make no item here.
GenericTag ilst_to_tag(const std::vector<Mp4Atom>& atoms) {
  GenericTag tag(TagKind::Mp4Ilst);
  const AtomIdentity genre_atom = AtomIdentity::fourcc("\xA9gen");
  bool has_genre_text = false;
  // Looked up over the whole list beforehand, because the text genre may come after gnre. When one
  // is present, gnre becomes a binary item, so the genre is not listed twice.
  for (const Mp4Atom& a : atoms) has_genre_text = has_genre_text || a.identity == genre_atom;
  for (std::uint32_t index = 0; index < atoms.size(); ++index) {
    const Mp4Atom& a = atoms[index];
    const std::string native = mp4_native_key(a.identity);
    const std::optional<GenericKey> key = key_from_native(TagKind::Mp4Ilst, native);
    const bool pair = key == GenericKey::TrackNumber || key == GenericKey::DiscNumber;
    const bool numbered_genre_atom = !a.identity.is_freeform() && a.identity.code == "gnre";
    for (const AtomValue& v : a.values) {
      // Marks where this value's items begin, so that the loop at the end can give each of them
      // the same source.
      const std::size_t first = tag.items.size();
      std::uint32_t number = 0, total = 0;
      if (v.kind == AtomValueKind::Picture) continue;
      if (v.is_text()) {
        tag.items.push_back(ilst_item(key, native, ValueKind::Text, std::string(v.text()), v.payload));
      } else if (pair && number_pair(v, number, total)) {
        tag.items.push_back(
            ilst_item(key, native, ValueKind::Text, std::to_string(number), v.payload));
        // A total of 0 means none was given, so 3 of 0 makes just the number item. Both items of a
        // pair share the native key and the raw bytes.
        if (total != 0)
          tag.items.push_back(ilst_item(key == GenericKey::TrackNumber ? GenericKey::TrackTotal
                                                                       : GenericKey::DiscTotal,
                                        native, ValueKind::Text, std::to_string(total),
                                        v.payload));
      } else if (key == GenericKey::IntegerBpm && is_integer(v)) {
        tag.items.push_back(ilst_item(key, native, ValueKind::Text,
                                      v.kind == AtomValueKind::SignedInteger
                                          ? std::to_string(v.signed_value)
                                          : std::to_string(v.unsigned_value),
                                      v.payload));
      } else if (auto name = numbered_genre_atom && !has_genre_text ? numbered_genre(v)
                                                                   : std::nullopt) {
        tag.items.push_back(
            ilst_item(GenericKey::Genre, native, ValueKind::Text, std::string(*name), v.payload));
      } else {
        // Values with no text reading here, such as integers under other keys, keep their bytes in
        // raw and have empty text.
        tag.items.push_back(ilst_item(key, native, ValueKind::Binary, {}, v.payload));
      }
      // The source is the atom's index in `atoms`, so all values of one atom share it.
      for (std::size_t i = first; i < tag.items.size(); ++i) tag.items[i].source = index;
    }
  }
  return tag;
}

}  // namespace olnar::audiometa
