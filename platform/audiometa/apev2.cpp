/*
 * Turns the bytes at a stream's end into an ApeTag and back. The reader looks for a closing ID3v1
 * tag, takes the 32 bytes before it as a footer, steps back by the footer's size and hands the
 * body to one item parser that serves both modes. The writer runs the other way: it serialises the
 * tag, finds the old one leniently, reads the planned result back through a SplicedStream, and
 * only then changes the stream. Visible and shadowed items travel together through parsing,
 * serialising and comparing, so a tag with repeated keys survives a round trip.
 */
#include "platform/audiometa/apev2.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::audiometa {

namespace {

constexpr std::string_view kPreamble = "APETAGEX";
// The mask also covers bit 29, the header mark, so a strict read refuses a footer that calls
// itself a header.
constexpr std::uint32_t kStrictFooterFlagMask = 0x3FFFFFFEu;  // bits other than 0, 30, 31
// Bits 0 to 2 all set. The reserved kind 3 still lies within this limit and needs its own test.
constexpr std::uint32_t kMaxItemFlags = 7;

// Exactly n bytes at `offset`; a stream failure as its message text.
Result<void> read_span(Stream& s, std::uint64_t offset, char* out, std::size_t n) {
  if (auto p = s.seek(offset); !p) return std::unexpected(std::move(p.error().message));
  if (auto r = read_exact(s, out, n); !r) return std::unexpected(std::move(r.error().message));
  return {};
}

Result<std::uint64_t> length_of(Stream& s) {
  auto r = s.length();
  if (!r) return std::unexpected(std::move(r.error().message));
  return *r;
}

// An empty key passes, so callers check the length separately.
bool printable_ascii(std::string_view key) {
  return std::all_of(key.begin(), key.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7E;
  });
}

struct Footer {
  std::uint32_t version = 0;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  std::uint32_t flags = 0;
  bool reserved_zero = true;
};

// Needs 32 readable bytes at p. The preamble in the first 8 is left to the caller, which has to
// compare it before relying on these fields.
Footer decode_footer(const char* p) {
  Footer f;
  f.version = bytes::load_u32le(p + 8);
  f.size = bytes::load_u32le(p + 12);
  f.count = bytes::load_u32le(p + 16);
  f.flags = bytes::load_u32le(p + 20);
  f.reserved_zero = std::all_of(p + 24, p + 32, [](char c) { return c == 0; });
  return f;
}

// The items of a tag body of N bytes, `count` of them, by the rules of
// `mode`. In lenient mode only structural damage fails, and an item that a
// later one of the same key hides goes to `shadowed`.
Result<std::vector<ApeItem>> parse_items(std::string_view body, std::uint32_t count, bool v1,
                                         ApeParseMode mode, std::vector<ApeItem>& shadowed) {
  const bool strict = mode == ApeParseMode::Strict;
  std::vector<ApeItem> items;
  const std::uint64_t n = body.size();
  std::uint64_t q = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // q never passes n, because each value length is checked against what is left before q moves
    // on; the subtraction therefore cannot wrap.
    if (n - q < 8) return fail("Truncated APEv2 item");
    const std::uint32_t value_len = bytes::load_u32le(body.data() + q);
    std::uint32_t flags = bytes::load_u32le(body.data() + q + 4);
    // Cleared before the flag test, so stray flag bits in a version 1 item neither mark it
    // malformed nor change its kind.
    if (v1) flags = 0;  // version 1 has no item kinds: every item is text
    // Flags 4 (a locator) pass; 6 fails because its kind bits give 3, and 8 fails because it is
    // above the limit.
    const bool flags_ok = flags <= kMaxItemFlags && ((flags >> 1) & 3u) != 3u;
    if (strict && !flags_ok) return fail("Unsupported APEv2 item flags");
    const std::uint64_t key_start = q + 8;
    // With exactly 8 bytes left the key would start at n, so there is nothing to search and the
    // item counts as unterminated.
    const void* nul = key_start < n ? std::memchr(body.data() + key_start, 0, n - key_start)
                                    : nullptr;
    if (nul == nullptr) return fail("Missing APEv2 key terminator");
    const std::uint64_t key_end =
        static_cast<std::uint64_t>(static_cast<const char*>(nul) - body.data());
    std::string_view key = body.substr(key_start, key_end - key_start);
    const bool key_length_ok = key.size() >= kMinApeKeyBytes && key.size() <= kMaxApeKeyBytes;
    if (strict && !key_length_ok) return fail("Invalid APEv2 key length");
    if (strict && !text::is_valid_utf8(key)) return fail("Invalid APEv2 key");
    const std::uint64_t value_start = key_end + 1;
    // The NUL was found inside the body, so value_start is at most n and this cannot wrap; it is 0
    // when the key's NUL is the last byte.
    const std::uint64_t left = n - value_start;
    // Looks only among the items still visible. Since a repeat removes the earlier one, at most
    // one can match.
    auto earlier = std::find_if(items.begin(), items.end(), [&](const ApeItem& it) {
      return text::ascii_iequals(it.key, key);
    });
    if (value_len > left) return fail(strict ? "Ambiguous/truncated APEv2 item"
                                             : "Truncated APEv2 item");
    if (strict && earlier != items.end()) return fail("Ambiguous/truncated APEv2 item");
    std::string_view value = body.substr(value_start, value_len);

    ApeItem item;
    item.key = std::string(key);
    item.value = std::string(value);
    item.flags = flags;
    const ApeValueKind kind = item.kind();
    bool value_ok = true;
    // Binary values may hold any bytes. Items with unknown flag bits or the reserved kind also
    // read as Binary, but flags_ok has already marked them malformed.
    if (flags_ok && kind != ApeValueKind::Binary) value_ok = text::is_valid_utf8(value);
    if (strict && !value_ok)
      return fail(kind == ApeValueKind::Text ? "Invalid APEv2 UTF-8" : "Invalid APEv2 locator");
    if (strict) {
      // The item constructor's own refusals, in its words.
      if (auto ok = check_ape_key(key); !ok) return std::unexpected(ok.error());
    }
    // In strict mode every part of this is already known to hold, so only a lenient read can yield
    // false.
    item.well_formed = flags_ok && key_length_ok && value_ok && printable_ascii(key) &&
                       !is_forbidden_ape_key(key);
    // Reached only in lenient mode. Stored values A, B, C under one key leave C visible and A, B
    // in `shadowed`, in that order.
    if (earlier != items.end()) {
      shadowed.push_back(std::move(*earlier));
      items.erase(earlier);
    }
    items.push_back(std::move(item));
    q = value_start + value_len;
  }
  // The count and the byte size must agree: leftover bytes after the last counted item fail in
  // both modes, while too high a count fails earlier as a truncated item.
  if (q != n)
    return fail(strict ? "Unexpected bytes inside APEv2 span" : "APEv2 item count mismatch");
  return items;
}

}  // namespace

ApeValueKind ApeItem::kind() const {
  // Without this test the kind bits alone would decide, and flags of 8 would read as Text.
  if (flags > kMaxItemFlags) return ApeValueKind::Binary;
  switch ((flags >> 1) & 3u) {
    case 0:
      return ApeValueKind::Text;
    case 2:
      return ApeValueKind::Locator;
    default:
      return ApeValueKind::Binary;
  }
}

// Shadowed items are not searched. The pointer refers into tag.items, so adding or removing items
// can invalidate it.
const ApeItem* ape_tag_get(const ApeTag& tag, std::string_view key) {
  for (const ApeItem& item : tag.items)
    if (text::ascii_iequals(item.key, key)) return &item;
  return nullptr;
}

std::size_t ape_tag_remove(ApeTag& tag, std::string_view key) {
  auto named = [&](const ApeItem& item) { return text::ascii_iequals(item.key, key); };
  std::erase_if(tag.shadowed, named);
  return std::erase_if(tag.items, named);
}

// The item is taken by value, so its key stays valid while the old items are erased, even if the
// caller copied it from this very tag. A replaced item moves to the end.
void ape_tag_insert(ApeTag& tag, ApeItem item) {
  ape_tag_remove(tag, item.key);
  tag.items.push_back(std::move(item));
}

// The views point into item.value, so the item must outlive them unchanged. A value of "a", NUL,
// "b" gives two parts, and "a", NUL gives "a" and an empty one.
std::vector<std::string_view> ape_value_parts(const ApeItem& item) {
  std::vector<std::string_view> parts;
  if (item.kind() == ApeValueKind::Binary) return parts;
  std::string_view rest = item.value;
  for (;;) {
    std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) {
      parts.push_back(rest);
      return parts;
    }
    parts.push_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
}

bool is_forbidden_ape_key(std::string_view key) {
  for (std::string_view f : {"ID3", "TAG", "OGGS", "MP+"})
    if (text::ascii_iequals(key, f)) return true;
  return false;
}

// The order decides which message a key with several faults gets: length first, then reserved
// name, then characters.
Result<void> check_ape_key(std::string_view key) {
  if (key.size() < kMinApeKeyBytes || key.size() > kMaxApeKeyBytes) return fail(kApeKeyLengthText);
  if (is_forbidden_ape_key(key)) return fail("key '" + std::string(key) + "' is illegal");
  if (!printable_ascii(key)) return fail(kApeKeyCharactersText);
  return {};
}

// Only the key is checked. The caller must pass UTF-8 for Text and Locator, since the item starts
// out as well formed.
Result<ApeItem> ape_item_new(std::string_view key, ApeValueKind kind, std::string value) {
  if (auto ok = check_ape_key(key); !ok) return std::unexpected(ok.error());
  ApeItem item;
  item.key = std::string(key);
  item.value = std::move(value);
  // Inverse of ApeItem::kind: Locator is 2, stored as 4, and 4 shifted back gives 2. Bit 0 stays
  // clear, so the item is not read-only.
  item.flags = static_cast<std::uint32_t>(kind) << 1;
  return item;
}

// Splits at the first NUL, so a description cannot contain one while the image may. Both views
// point into `value`, which must outlive the result.
std::optional<ApePicture> ape_picture_decode(std::string_view value) {
  std::size_t nul = value.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string_view data = value.substr(nul + 1);
  if (data.size() < 8) return std::nullopt;
  struct Signature {
    std::string_view bytes;
    std::string_view mime;
  };
  // The TIFF signatures contain a NUL, so they need an explicit length; built from the plain
  // literal, the view would stop at that NUL. All signatures fit in the 8 bytes required above.
  static constexpr Signature kSignatures[] = {
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"\xFF\xD8", "image/jpeg"},
      {std::string_view("II*\0", 4), "image/tiff"},
      {std::string_view("MM\0*", 4), "image/tiff"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
  };
  for (const Signature& s : kSignatures)
    if (data.starts_with(s.bytes)) return ApePicture{value.substr(0, nul), data, s.mime};
  return std::nullopt;
}

// ---- Streams -----------------------------------------------------------

StreamResult<std::uint64_t> SplicedStream::read(void* buffer, std::uint64_t n) {
  const std::uint64_t length = at_ + tail_.size();
  if (pos_ >= length || n == 0) return 0;
  std::uint64_t count = std::min(n, length - pos_);
  if (pos_ < at_) {
    // The part below the splice is read from the base whole, so a short
    // base fails here as it would when read directly.
    count = std::min(count, at_ - pos_);
    // The base is positioned anew for each read, so other use of it in between does no harm, but
    // its own position is moved.
    if (auto p = base_.seek(pos_); !p) return std::unexpected(p.error());
    if (auto r = read_exact(base_, buffer, count); !r) return std::unexpected(r.error());
  } else {
    std::memcpy(buffer, tail_.data() + (pos_ - at_), count);
  }
  // Moved only after success, so a failed read leaves the position where it was.
  pos_ += count;
  return count;
}

StreamResult<void> SplicedStream::write(const void*, std::uint64_t) {
  return std::unexpected(StreamFailure{std::string(kMemoryReadOnlyText)});
}

StreamResult<void> SplicedStream::set_length(std::uint64_t) {
  return std::unexpected(StreamFailure{std::string(kMemoryReadOnlyText)});
}

// ---- Reading -----------------------------------------------------------

namespace {

// A footer the lenient reader takes: a size from the footer alone up to the
// limit that fits before `data_end`, either version, and a bounded count.
bool lenient_footer_fits(const Footer& f, std::uint64_t data_end) {
  return f.size >= kApeFooterSize && f.size <= kMaxApeTagSize && f.size <= data_end &&
         (f.version == kApeVersion1 || f.version == kApeVersion2) && f.count <= kMaxApeItems;
}

}  // namespace

Result<ApeTagFound> read_ape_tag_at(Stream& s, std::uint64_t data_end, ApeParseMode mode) {
  const bool strict = mode == ApeParseMode::Strict;
  ApeTagFound found;
  // The absent answer already names the place for a new tag: an empty span at the data end, which
  // write_ape_tag uses as its insertion point.
  found.span = {data_end, 0};
  if (data_end < kApeFooterSize) return found;
  char raw[kApeFooterSize];
  if (auto r = read_span(s, data_end - kApeFooterSize, raw, kApeFooterSize); !r)
    return std::unexpected(r.error());
  if (std::string_view(raw, 8) != kPreamble) return found;

  const Footer f = decode_footer(raw);
  // Version 1 footers have their flags ignored altogether: no header is sought, and neither the
  // tag nor its items become read-only.
  const bool v1 = !strict && f.version == kApeVersion1;
  if (strict) {
    if (f.size < kApeFooterSize || f.size > kMaxApeTagSize || f.size > data_end ||
        f.version != kApeVersion2 || f.count > kMaxApeItems ||
        (f.flags & kStrictFooterFlagMask) != 0 || !f.reserved_zero)
      return fail("Unsupported APEv2 footer");
  } else if (!lenient_footer_fits(f, data_end)) {
    return fail("Unsupported APEv2 footer");
  }

  // The size field counts items and footer but not the header. With data_end 1000 and size 132,
  // the items start at 868, a header at 836, and the span is 164 bytes.
  const std::uint64_t items_at = data_end - f.size;
  std::uint64_t offset = items_at;
  if (!v1 && (f.flags & kApeFlagHasHeader) != 0) {
    if (items_at < kApeFooterSize) return fail("Missing APEv2 header");
    char header[kApeFooterSize];
    if (auto r = read_span(s, items_at - kApeFooterSize, header, kApeFooterSize); !r)
      return std::unexpected(r.error());
    if (strict) {
      // The first 20 bytes are preamble, version, size and count, which must match the footer. The
      // flags are compared apart because the header alone carries bit 29.
      if (std::memcmp(header, raw, 20) != 0 ||
          bytes::load_u32le(header + 20) != (f.flags | kApeFlagIsHeader) ||
          !std::all_of(header + 24, header + 32, [](char c) { return c == 0; }))
        return fail("APEv2 header/footer mismatch");
    } else if (std::string_view(header, 8) != kPreamble) {
      return fail("Missing APEv2 header");
    }
    offset = items_at - kApeFooterSize;
  }

  // The size was bounded by the footer checks above, so a damaged field cannot ask for more than
  // 16 MiB.
  std::string body(f.size - kApeFooterSize, '\0');
  if (auto r = read_span(s, items_at, body.data(), body.size()); !r)
    return std::unexpected(r.error());
  auto items = parse_items(body, f.count, v1, mode, found.tag.shadowed);
  if (!items) return std::unexpected(items.error());

  found.tag.items = std::move(*items);
  found.tag.read_only = !v1 && (f.flags & 1u) != 0;
  found.span = {offset, data_end - offset};
  found.present = true;
  return found;
}

bool ape_tail_has_id3v1(std::string_view tail) {
  if (tail.size() < kId3v1Size) return false;
  // The preamble itself has "TAG" at its fourth byte, so a header starting 131 bytes before the
  // end puts those letters exactly 128 before it. That is why two more places are probed.
  if (tail.substr(tail.size() - kId3v1Size, 3) != "TAG") return false;
  if (tail.substr(tail.size() - kApeFooterSize, 8) == kPreamble) return false;
  return !(tail.size() >= kApeTailProbe &&
           tail.substr(tail.size() - kApeTailProbe, 8) == kPreamble);
}

StreamResult<StreamTail> read_stream_tail(Stream& s, std::uint64_t from) {
  auto length = s.length();
  if (!length) return std::unexpected(length.error());
  // A stream that ends at or before `from` gives an empty tail instead of a wrapped length.
  const std::uint64_t n =
      *length <= from ? 0 : std::min<std::uint64_t>(*length - from, kApeTailProbe);
  auto bytes = read_at(s, *length - n, n);
  if (!bytes) return std::unexpected(bytes.error());
  StreamTail tail{*length, std::move(*bytes), false, *length};
  tail.id3v1 = ape_tail_has_id3v1(tail.bytes);
  // The ID3v1 tag was seen within the bytes after `from`, so data_end cannot fall below `from`.
  if (tail.id3v1) tail.data_end -= kId3v1Size;
  return tail;
}

Result<ApeTagInStream> read_ape_tag(Stream& s, ApeParseMode mode) {
  auto tail = read_stream_tail(s);
  if (!tail) return std::unexpected(std::move(tail.error().message));
  ApeTagInStream out;
  out.id3v1 = tail->id3v1;
  out.data_end = tail->data_end;
  auto found = read_ape_tag_at(s, out.data_end, mode);
  if (!found) return std::unexpected(found.error());
  out.found = std::move(*found);
  return out;
}

StreamResult<std::uint64_t> tail_tags_start(Stream& s, std::uint64_t audio_start) {
  auto tail = read_stream_tail(s, audio_start);
  if (!tail) return std::unexpected(std::move(tail.error()));
  // From here on data_end is at least audio_start, which the subtractions below depend on.
  if (tail->length <= audio_start) return tail->length;
  const std::uint64_t data_end = tail->data_end;
  if (data_end - audio_start < kApeFooterSize) return data_end;
  auto raw = read_at(s, data_end - kApeFooterSize, kApeFooterSize);
  if (!raw) return std::unexpected(raw.error());
  if (std::string_view(*raw).substr(0, 8) != kPreamble) return data_end;
  // A footer whose claim does not hold (a start before the audio, a header
  // promised but absent, items that do not fill the claimed bytes) is
  // refused by the lenient reader, so no edit rewrites its tag: only the
  // footer itself closes the file. Trusting the claim would let one damaged
  // size field hide all the audio.
  const std::uint64_t footer_at = data_end - kApeFooterSize;
  const Footer f = decode_footer(raw->data());
  // The size is held against the room after the leading tags, not the whole stream, so items_at
  // cannot land before audio_start.
  if (!lenient_footer_fits(f, data_end - audio_start)) return footer_at;
  const std::uint64_t items_at = data_end - f.size;
  if (f.version == kApeVersion1 || (f.flags & kApeFlagHasHeader) == 0) {
    // Nothing but the footer vouches for a tag without a header: its claim
    // holds only where the lenient reader takes the items it claims.
    WatchedStream watched(s);
    const bool taken = read_ape_tag_at(watched, data_end, ApeParseMode::Lenient).has_value();
    if (watched.first_failure()) return std::unexpected(StreamFailure{*watched.first_failure()});
    return taken ? items_at : footer_at;
  }
  if (items_at - audio_start < kApeFooterSize) return footer_at;
  auto header = read_at(s, items_at - kApeFooterSize, 8);
  if (!header) return std::unexpected(header.error());
  return *header == kPreamble ? items_at - kApeFooterSize : footer_at;
}

// ---- Writing -----------------------------------------------------------

namespace {

// The items in the order they are stored: each visible item preceded by the
// shadowed items of its key.
std::vector<const ApeItem*> stored_order(const ApeTag& tag) {
  std::vector<const ApeItem*> out;
  out.reserve(tag.items.size() + tag.shadowed.size());
  std::vector<bool> placed(tag.shadowed.size(), false);
  for (const ApeItem& item : tag.items) {
    for (std::size_t i = 0; i < tag.shadowed.size(); ++i) {
      // `placed` keeps a shadowed item from being stored twice should two visible items share its
      // key.
      if (placed[i] || !text::ascii_iequals(tag.shadowed[i].key, item.key)) continue;
      placed[i] = true;
      out.push_back(&tag.shadowed[i]);
    }
    out.push_back(&item);
  }
  return out;
}

// The shadowed items that are written (a visible item has their key),
// grouped by key, each key's in its order.
std::vector<const ApeItem*> shadowed_by_key(const ApeTag& tag) {
  std::vector<const ApeItem*> out;
  for (const ApeItem& item : tag.shadowed)
    if (ape_tag_get(tag, item.key)) out.push_back(&item);
  // Keys are lowered so that differing spellings of one key form one group, and the stable sort
  // keeps the hiding order inside it.
  std::stable_sort(out.begin(), out.end(), [](const ApeItem* a, const ApeItem* b) {
    return text::ascii_lower(a->key) < text::ascii_lower(b->key);
  });
  return out;
}

}  // namespace

Result<std::string> ape_tag_to_bytes(const ApeTag& tag) {
  // Shadowed items alone produce nothing, as each needs a visible item to stand before.
  if (tag.items.empty()) return std::string();
  const std::vector<const ApeItem*> stored = stored_order(tag);
  if (stored.size() > kMaxApeItems) return fail("APEv2 tag has too many items");
  std::uint64_t body_size = 0;
  for (const ApeItem* item : stored)
    body_size += 8 + static_cast<std::uint64_t>(item->key.size()) + 1 + item->value.size();
  // Tested before the casts below, so the tag size and each value length fit in 32 bits.
  if (body_size > kMaxApeTagSize - kApeFooterSize) return fail("APEv2 tag exceeds 16 MiB");

  const auto tag_size = static_cast<std::uint32_t>(body_size + kApeFooterSize);
  const auto count = static_cast<std::uint32_t>(stored.size());
  const std::uint32_t flags = kApeFlagHasHeader | kApeFlagHasFooter | (tag.read_only ? 1u : 0u);
  auto frame = [&](std::string& out, std::uint32_t f) {
    out += kPreamble;
    bytes::append_u32le(out, kApeVersion2);
    bytes::append_u32le(out, tag_size);
    bytes::append_u32le(out, count);
    bytes::append_u32le(out, f);
    out.append(8, '\0');
  };
  std::string out;
  out.reserve(body_size + 2 * kApeFooterSize);
  frame(out, flags | kApeFlagIsHeader);
  for (const ApeItem* item : stored) {
    bytes::append_u32le(out, static_cast<std::uint32_t>(item->value.size()));
    bytes::append_u32le(out, item->flags);
    out += item->key;
    out.push_back('\0');
    out += item->value;
  }
  frame(out, flags);
  return out;
}

// A strict read would refuse malformed items and repeated keys, so a tag that holds them can only
// be compared after a lenient one.
ApeParseMode ape_check_mode(const ApeTag& tag) {
  const bool all_well_formed = std::all_of(tag.items.begin(), tag.items.end(),
                                           [](const ApeItem& it) { return it.well_formed; });
  return all_well_formed && tag.shadowed.empty() ? ApeParseMode::Strict : ApeParseMode::Lenient;
}

Result<void> same_ape_tag(const ApeTag& read, const ApeTag& expected) {
  auto same = [](const ApeItem& a, const ApeItem& b) {
    return a.key == b.key && a.flags == b.flags && a.value == b.value;
  };
  // The sizes are compared first because this form of std::equal takes no end for the second
  // range. well_formed is left out, as it is derived and not stored.
  if (read.read_only != expected.read_only || read.items.size() != expected.items.size() ||
      !std::equal(read.items.begin(), read.items.end(), expected.items.begin(), same))
    return fail(kApeWriteCheckText);
  // Written before the visible item of their key, the shadowed items of
  // different keys may come back in another order: compared key by key.
  const std::vector<const ApeItem*> a = shadowed_by_key(read), b = shadowed_by_key(expected);
  if (!std::equal(a.begin(), a.end(), b.begin(), b.end(),
                  [&](const ApeItem* x, const ApeItem* y) { return same(*x, *y); }))
    return fail(kApeWriteCheckText);
  return {};
}

Result<void> verify_ape_tag_bytes(std::string_view bytes, const ApeTag& tag) {
  MemoryStream mem{std::string(bytes), /*writable=*/false};
  auto back = read_ape_tag_at(mem, bytes.size(), ape_check_mode(tag));
  if (!back) return std::unexpected(back.error());
  // An offset of 0 means that header, items and footer fill the bytes exactly. Empty bytes give an
  // absent tag at 0, which matches a tag without items.
  if (back->present != !tag.items.empty() || back->span.offset != 0)
    return fail(kApeWriteCheckText);
  if (!back->present) return {};
  return same_ape_tag(back->tag, tag);
}

// Serialising, reading the old tag and the trial read all come before the first change, so a
// failure in any of them leaves the stream's content alone.
Result<void> write_ape_tag(Stream& s, const ApeTag& tag) {
  auto bytes = ape_tag_to_bytes(tag);
  if (!bytes) return std::unexpected(bytes.error());
  auto old = read_ape_tag(s, ApeParseMode::Lenient);
  if (!old) return std::unexpected(old.error());
  auto length = length_of(s);
  if (!length) return std::unexpected(length.error());

  // Everything from the old tag's start is rewritten: the new tag, then the
  // ID3v1 tag that closed the stream, if any.
  const std::uint64_t at = old->found.span.offset;
  std::string tail = std::move(*bytes);
  if (old->id3v1) {
    std::string id3v1(kId3v1Size, '\0');
    if (auto r = read_span(s, old->data_end, id3v1.data(), kId3v1Size); !r)
      return std::unexpected(r.error());
    tail += id3v1;
  }

  // Reads bytes below `at` from the still unmodified stream and holds a view of `tail`, which must
  // not change while it is in use.
  SplicedStream would_be(s, at, tail);
  auto back = read_ape_tag(would_be, ape_check_mode(tag));
  if (!back) return std::unexpected(back.error());
  // When the tag has no items, another APEv2 tag ending right where the removed one began would
  // now be found, and the write is refused.
  if (back->id3v1 != old->id3v1 || back->found.present != !tag.items.empty() ||
      (back->found.present && back->found.span.offset != at))
    return fail(kApeWriteCheckText);
  if (back->found.present) {
    if (auto same = same_ape_tag(back->found.tag, tag); !same) return same;
  }
  // A longer stream gets its new length first, which reserves the room: a
  // full disk then fails the save before the old tag is overwritten.
  const std::uint64_t new_length = at + tail.size();
  if (new_length > *length) {
    if (auto r = s.set_length(new_length); !r) return fail(r.error().message);
  }
  if (auto r = audiometa::write_at(s, at, tail); !r) return fail(r.error().message);
  // Without this cut, leftover bytes of the old ending would follow the new one, and the next read
  // would look for the tag in the wrong place.
  if (new_length < *length) {
    if (auto r = s.set_length(new_length); !r) return fail(r.error().message);
  }
  return {};
}

}  // namespace olnar::audiometa
