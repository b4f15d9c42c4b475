// ID3v2 writing: the tag rendered as version 2.4, placed at the start of an
// MPEG or ADTS stream or in the ID3 chunk of a RIFF or AIFF stream.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/audiometa/id3_text.h"
#include "platform/audiometa/id3v2.h"
#include "platform/audiometa/riff.h"
#include "platform/audiometa/writers.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"

namespace olnar::audiometa {
namespace {

constexpr std::uint8_t kTagUnsync = 0x80;
constexpr std::uint8_t kV4FrameUnsync = 0x02;
// Version 2.2: the whole tag is compressed with no defined scheme; its
// frames were never read, so nothing of it could be written back.
constexpr std::uint8_t kV22Compressed = 0x40;
// The largest body a frame size field holds (28 bits).
constexpr std::uint64_t kMaxFrameBody = (std::uint64_t{1} << 28) - 1;

std::string syncsafe_bytes(std::uint64_t v) {
  std::string out;
  for (int shift : {21, 14, 7, 0}) out += static_cast<char>((v >> shift) & 0x7F);
  return out;
}

void append_frame(std::string& out, std::string_view id, std::string_view body,
                  std::uint8_t status = 0, std::uint8_t format = 0) {
  out += id;
  out += syncsafe_bytes(body.size());
  out += static_cast<char>(status);
  out += static_cast<char>(format);
  out += body;
}

// Version 2.3 status flags in their 2.4 places.
std::uint8_t v4_status(std::uint8_t v3) {
  std::uint8_t out = 0;
  if (v3 & 0x80) out |= 0x40;
  if (v3 & 0x40) out |= 0x20;
  if (v3 & 0x20) out |= 0x10;
  return out;
}

// Frames of 2.2/2.3 that 2.4 replaced: their items are written anew.
bool replaced_in_v4(std::string_view id) {
  return id == "TYER" || id == "TORY" || id == "PIC" || id == "TYE" || id == "TOR";
}

// Values are separated by NUL, and a reader takes a NUL at the very end for
// a terminator: a last value that is empty (of two or more) needs a
// terminator after it, or it would not read back.
void keep_final_empty_value(std::string& body, std::size_t values) {
  if (values > 1 && body.back() == '\0') body += '\0';
}

std::string utf8_body(std::string_view text) { return std::string(1, '\x03') + std::string(text); }

// The native key an item is rendered under when no stored frame carries it:
// TRCK and TPOS carry number and total; user frames group by description.
std::string new_frame_key(const TagItem& item) {
  if (item.key) {
    if (auto native = key_to_native(TagKind::Id3v2, *item.key)) return std::string(*native);
  }
  return item.native_key;
}

// Renders the frames of items that no stored frame carries any more,
// grouped by native key in the order each key first appears.
class NewFrames {
 public:
  void add(const TagItem& item) {
    std::string key = new_frame_key(item);
    for (auto& [k, items] : groups_)
      if (k == key) {
        items.push_back(&item);
        return;
      }
    groups_.push_back({std::move(key), {&item}});
  }

  Result<void> render(std::string& out) const {
    for (const auto& [key, items] : groups_) {
      if (auto r = render_group(out, key, items); !r) return r;
    }
    return {};
  }

 private:
  static Result<void> render_group(std::string& out, const std::string& key,
                                   const std::vector<const TagItem*>& items) {
    const std::string id = key.substr(0, 4);
    if (id.size() != 4) return fail("no frame id for " + key);
    if (key == "TRCK" || key == "TPOS") {
      const GenericKey number_key = key == "TRCK" ? GenericKey::TrackNumber : GenericKey::DiscNumber;
      std::string number;
      std::optional<std::string> total;
      for (const TagItem* i : items) {
        if (i->key == number_key) number = i->text;
        else total = i->text;
      }
      if (total) number += "/" + *total;
      append_frame(out, id, utf8_body(number));
      return {};
    }
    if (id == "TXXX" || id == "WXXX") {
      const std::string desc = key.size() > 5 ? key.substr(5) : items.front()->description;
      std::string body = utf8_body(desc);
      body += '\0';
      if (id == "WXXX") {
        body += utf8_to_latin1(items.front()->text);
      } else {
        for (std::size_t n = 0; n < items.size(); ++n) {
          if (n) body += '\0';
          body += items[n]->text;
        }
        keep_final_empty_value(body, items.size());
      }
      append_frame(out, id, body);
      return {};
    }
    if (id == "COMM" || id == "USLT") {
      // One frame per item: each has its own description and language.
      for (const TagItem* i : items) {
        std::string body = "\x03";
        std::string lang = i->language.size() == 3 ? i->language : std::string("XXX");
        body += lang;
        body += key.size() > 5 ? key.substr(5) : i->description;
        body += '\0';
        body += i->text;
        append_frame(out, id, body);
      }
      return {};
    }
    if (id[0] == 'T') {
      std::string body = "\x03";
      for (std::size_t n = 0; n < items.size(); ++n) {
        if (items[n]->kind != ValueKind::Text) return fail("non-text value in " + id);
        if (n) body += '\0';
        // A genre opening with "(" would read back as a genre reference:
        // "((" is the format's escape for a literal parenthesis.
        if (id == "TCON" && items[n]->text.starts_with('(')) body += '(';
        body += items[n]->text;
      }
      keep_final_empty_value(body, items.size());
      append_frame(out, id, body);
      return {};
    }
    if (id[0] == 'W') {
      for (const TagItem* i : items) append_frame(out, id, utf8_to_latin1(i->text));
      return {};
    }
    // A binary value with no stored frame behind it: only its stored body
    // can be written.
    for (const TagItem* i : items) {
      if (i->kind != ValueKind::Binary) return fail("cannot render " + id);
      append_frame(out, id, i->raw);
    }
    return {};
  }

  std::vector<std::pair<std::string, std::vector<const TagItem*>>> groups_;
};

std::string apic_body(const Picture& p) {
  std::string body = "\x03";
  body += utf8_to_latin1(p.mime);
  body += '\0';
  body += static_cast<char>(p.type & 0xFF);
  body += p.description;
  body += '\0';
  body += p.data;
  return body;
}

// The id a stored frame is written under: its own, or the 2.3 id of a
// version 2.2 frame.
std::string modern_frame_id(const GenericTag& tag, std::size_t f) {
  const std::string& id = tag.stored[f].id;
  if (tag.id3_version != 2) return id;
  return std::string(v22_frame_id_successor(id).value_or(id));
}

}  // namespace

Result<std::string> render_id3v2_frames(const GenericTag& tag) {
  if (tag.id3_version == 2 && (tag.id3_flags & kV22Compressed)) return fail("compressed v2.2 tag");
  const std::size_t stored = tag.stored.size();
  std::vector<std::uint32_t> items_left(stored, 0);
  std::vector<std::uint32_t> pictures_left(stored, 0);
  for (const TagItem& i : tag.items)
    if (i.source && *i.source < stored) ++items_left[*i.source];
  for (const Picture& p : tag.pictures)
    if (p.source && *p.source < stored) ++pictures_left[*p.source];

  std::vector<bool> copy(stored, false);
  std::vector<bool> renewed(stored, false);
  for (std::size_t f = 0; f < stored; ++f) {
    const StoredField& field = tag.stored[f];
    const bool intact = items_left[f] == field.item_count && pictures_left[f] == field.picture_count;
    renewed[f] = intact && replaced_in_v4(field.id);
    copy[f] = intact && !renewed[f];
  }
  // An intact old-style frame (TYER, TORY) becomes its version 2.4 frame
  // only when no other frame of that id is written; otherwise the tag would
  // hold two of a frame that may appear once, so it is copied as stored.
  if (std::find(renewed.begin(), renewed.end(), true) != renewed.end()) {
    std::set<std::string> written;
    for (const TagItem& i : tag.items) {
      const bool from_stored = i.source && *i.source < stored;
      if (from_stored && renewed[*i.source]) continue;
      written.insert(from_stored && copy[*i.source] ? modern_frame_id(tag, *i.source)
                                                    : new_frame_key(i).substr(0, 4));
    }
    for (const TagItem& i : tag.items)
      if (i.source && *i.source < stored && renewed[*i.source] &&
          written.contains(new_frame_key(i).substr(0, 4)))
        copy[*i.source] = true;
  }

  std::string out;
  NewFrames fresh;
  std::vector<bool> emitted(stored, false);
  auto emit_stored = [&](std::size_t f) -> Result<void> {
    if (emitted[f]) return {};
    emitted[f] = true;
    const StoredField& field = tag.stored[f];
    if (field.body.size() > kMaxFrameBody) return fail("frame too large");
    if (tag.id3_version == 4) {
      std::uint8_t format = field.format_flags;
      // A tag-level unsynchronisation flag covered this frame's body.
      if (tag.id3_flags & kTagUnsync) format |= kV4FrameUnsync;
      append_frame(out, field.id, field.body, field.status_flags, format);
      return {};
    }
    if (tag.id3_version == 3) {
      if (field.format_flags != 0) return fail("flagged v2.3 frame " + field.id);
      append_frame(out, field.id, field.body, v4_status(field.status_flags));
      return {};
    }
    auto id = v22_frame_id_successor(field.id);
    if (!id) return fail("v2.2 frame without a v2.4 form: " + field.id);
    append_frame(out, *id, field.body);
    return {};
  };

  // Items and pictures in order: a kept frame is written where its first
  // value stands; anything else is rendered after the kept frames.
  for (const TagItem& i : tag.items) {
    if (i.source && *i.source < stored && copy[*i.source]) {
      if (auto r = emit_stored(*i.source); !r) return std::unexpected(r.error());
    } else {
      fresh.add(i);
    }
  }
  // Stored frames that made no items (empty frames) and picture frames.
  for (std::size_t f = 0; f < stored; ++f) {
    if (copy[f] && tag.stored[f].item_count == 0 && tag.stored[f].picture_count == 0) {
      if (auto r = emit_stored(f); !r) return std::unexpected(r.error());
    }
  }
  std::string pictures;
  for (const Picture& p : tag.pictures) {
    if (p.source && *p.source < stored && copy[*p.source]) {
      if (auto r = emit_stored(*p.source); !r) return std::unexpected(r.error());
    } else {
      const std::string body = apic_body(p);
      if (body.size() > kMaxFrameBody) return fail("picture too large");
      append_frame(pictures, "APIC", body);
    }
  }
  if (auto r = fresh.render(out); !r) return std::unexpected(r.error());
  out += pictures;
  return out;
}

std::string id3v2_tag_bytes(std::string_view frames, std::uint64_t padding) {
  std::string out("ID3\x04\x00\x00", 6);
  out += syncsafe_bytes(frames.size() + padding);
  out += frames;
  out.append(static_cast<std::size_t>(padding), '\0');
  return out;
}

namespace {

// The whole new tag for a span of `old_size` bytes: the same size when the
// frames fit (the rest is padding, nothing moves), else the frames plus the
// standard padding. No frames: no tag.
Result<std::string> tag_for_span(const GenericTag& tag, std::uint64_t old_size,
                                 const WriteOptions& options) {
  auto frames = render_id3v2_frames(tag);
  if (!frames) return frames;
  if (frames->empty()) return std::string();
  // A tag above the piece limit would be written and then refused by every
  // read, so it is not written; padding never takes a tag past it.
  const std::uint64_t bare = kId3v2HeaderSize + frames->size();
  if (bare > kMaxPieceBytes) return fail("tag too large");
  const std::uint64_t padding =
      old_size >= bare ? old_size - bare : std::min(options.padding, kMaxPieceBytes - bare);
  return id3v2_tag_bytes(*frames, padding);
}

}  // namespace

Result<void> save_leading_id3v2(Stream& s, SpanReplacer& spans, const GenericTag& tag,
                                const WriteOptions& options) {
  auto head = read_up_to(s, 0, kId3v2HeaderSize);
  if (!head) return fail(head.error().message);
  std::uint64_t old_size = 0;
  if (auto h = parse_id3v2_header(*head)) old_size = h->total_size();
  auto length = s.length();
  if (!length) return fail(length.error().message);
  if (old_size > *length) return fail("stored tag runs past the end");
  auto bytes = tag_for_span(tag, old_size, options);
  if (!bytes) return fail(bytes.error());
  return spans.replace(0, old_size, *bytes);
}

Result<void> save_riff_id3v2(Stream& s, SpanReplacer& spans, const GenericTag& tag,
                             const WriteOptions& options) {
  auto layout = scan_riff(s);
  if (!layout) return fail(layout.error());
  const RiffChunk* old = nullptr;
  for (const RiffChunk& c : layout->chunks)
    if (!c.truncated && (c.id == "id3 " || c.id == "ID3 ")) {
      old = &c;
      break;
    }
  const std::uint64_t old_body = old ? old->size : 0;
  auto bytes = tag_for_span(tag, old_body, options);
  if (!bytes) return fail(bytes.error());
  const std::string id = old ? old->id : (layout->big_endian ? "ID3 " : "id3 ");
  return replace_riff_chunk(s, spans, *layout, old, id, *bytes);
}

}  // namespace olnar::audiometa
