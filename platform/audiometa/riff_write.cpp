// Writing the tag chunks of RIFF/WAVE and FORM/AIFF streams: the ID3 chunk,
// the LIST/INFO chunk and the AIFF text chunks, with the form size and the
// pad bytes kept right.
#include <algorithm>
#include <vector>

#include "platform/audiometa/riff.h"
#include "platform/audiometa/writers.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"

namespace olnar::audiometa {
namespace {

constexpr std::uint64_t kChunkHeader = 8;
constexpr std::uint64_t kMaxChunkBody = 0xFFFFFFFFu;

struct SpanEdit {
  std::uint64_t offset;
  std::uint64_t old_length;
  std::string bytes;
};

std::uint64_t chunk_span(const RiffChunk& c) { return kChunkHeader + c.size + (c.size & 1); }

// The end of the form: where the form size says, or the end of the stream
// when that comes sooner.
Result<std::uint64_t> form_end(Stream& s, const RiffLayout& layout) {
  auto length = s.length();
  if (!length) return fail(length.error().message);
  return std::min<std::uint64_t>(*length, 8 + std::uint64_t{layout.form_size});
}

// The bytes a walked chunk takes in the stream: header, body and pad byte,
// less the pad byte when the chunk ends the form without one.
std::uint64_t stored_span(const RiffChunk& c, std::uint64_t end) {
  return std::min(chunk_span(c), end - c.offset);
}

// Tag chunks compared with what a save would write, at most this many
// bytes; larger ones are simply written.
constexpr std::uint64_t kMaxComparedBytes = 16777216;

// True when the stored chunks, one after another, are exactly `bytes`: the
// save would change nothing, so nothing is written (no bytes move).
Result<bool> stored_as(Stream& s, const std::vector<const RiffChunk*>& old, std::uint64_t end,
                       std::string_view bytes) {
  std::uint64_t total = 0;
  for (const RiffChunk* c : old) total += stored_span(*c, end);
  if (total != bytes.size() || total > kMaxComparedBytes) return false;
  std::uint64_t at = 0;
  for (const RiffChunk* c : old) {
    auto stored = read_at(s, c->offset, stored_span(*c, end));
    if (!stored) return fail(stored.error().message);
    if (bytes.substr(at, stored->size()) != *stored) return false;
    at += stored->size();
  }
  return true;
}

std::string chunk_bytes(std::string_view id, std::string_view body, bool big_endian) {
  std::string out(id);
  if (big_endian) bytes::append_u32be(out, static_cast<std::uint32_t>(body.size()));
  else bytes::append_u32le(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  if (body.size() & 1) out += '\0';
  return out;
}

// Where a new chunk goes: right behind the last chunk the walk accepted, on
// the chunk grid, so that stray bytes after it (too few for a chunk header)
// stay behind the new chunk. When that last chunk has an odd size and its
// pad byte is missing, the pad byte is put back in front of the new chunk.
// Refused when the walk did not reach the end of the form: a chunk runs
// past the end of the stream, or there are more chunks than are walked.
struct AppendPoint {
  std::uint64_t offset = 0;
  std::string pad;
};
Result<AppendPoint> append_point(const RiffLayout& layout, std::uint64_t end) {
  std::uint64_t grid = 12;
  if (!layout.chunks.empty()) {
    const RiffChunk& last = layout.chunks.back();
    if (last.truncated) return fail("a chunk runs past the end of the stream");
    const std::uint64_t body_end = last.offset + kChunkHeader + last.size;
    if ((last.size & 1) && body_end == end) return AppendPoint{end, std::string(1, '\0')};
    grid = body_end + (last.size & 1);
  }
  if (grid > end) return fail("form too short");
  if (end - grid >= kChunkHeader) return fail("more chunks than are walked");
  return AppendPoint{grid, {}};
}

// Applies the edits (which must not overlap) from the last to the first, so
// earlier offsets stay valid, then writes the form size changed by the sum
// of the size changes.
Result<void> apply_edits(SpanReplacer& spans, const RiffLayout& layout,
                         std::vector<SpanEdit> edits) {
  std::int64_t delta = 0;
  for (const SpanEdit& e : edits)
    delta += static_cast<std::int64_t>(e.bytes.size()) - static_cast<std::int64_t>(e.old_length);
  const std::int64_t new_size = static_cast<std::int64_t>(layout.form_size) + delta;
  if (new_size < 4 || static_cast<std::uint64_t>(new_size) > kMaxChunkBody)
    return fail("form size out of range");
  std::sort(edits.begin(), edits.end(),
            [](const SpanEdit& a, const SpanEdit& b) { return a.offset > b.offset; });
  for (const SpanEdit& e : edits) {
    if (auto r = spans.replace(e.offset, e.old_length, e.bytes); !r) return r;
  }
  std::string size;
  if (layout.big_endian) bytes::append_u32be(size, static_cast<std::uint32_t>(new_size));
  else bytes::append_u32le(size, static_cast<std::uint32_t>(new_size));
  return spans.replace(layout.form_offset + 4, 4, size);
}

// A new chunk at the append point of the layout.
Result<SpanEdit> appended(const RiffLayout& layout, std::uint64_t end, std::string bytes) {
  auto at = append_point(layout, end);
  if (!at) return fail(at.error());
  return SpanEdit{at->offset, 0, at->pad + bytes};
}

// The chunk (AIFF) or INFO sub-chunk (WAV) of one item: an item read from
// the file keeps its stored id and bytes; one made in memory takes the id
// of its key and its text, with a closing zero byte in WAV.
Result<std::string> text_item_chunk(const TagItem& item, TagKind kind, bool big_endian) {
  const bool stored = item.source.has_value();
  const std::string id(stored ? std::string_view(item.native_key) : item_native_name(item, kind));
  if (id.size() != 4) return fail("chunk id must have 4 bytes");
  std::string body = stored ? item.raw : item.text;
  if (!stored && !big_endian) body += '\0';
  if (body.size() > kMaxChunkBody - 1) return fail("chunk too large");
  return chunk_bytes(id, body, big_endian);
}

// The LIST/INFO chunk of `lists` that the item read with `source` came
// from; lists.size() for none (an item made in memory).
std::size_t list_holding(const std::vector<RiffTextChunk>& lists,
                         std::optional<std::uint32_t> source) {
  std::size_t k = 0;
  while (k < lists.size() && !(source && *source >= lists[k].first_source &&
                               *source - lists[k].first_source < lists[k].count))
    ++k;
  return k;
}

// Items of one field: the same generic key, or the same stored id for items
// without one.
bool same_field(const TagItem& a, const TagItem& b) {
  return a.key || b.key ? a.key == b.key : a.native_key == b.native_key;
}

// Where an item of the tag goes: the index of its LIST/INFO chunk, and
// whether it was read from that chunk.
struct Placement {
  std::size_t list = 0;
  bool read = false;
};

// The chunk of each item, as save_wav_info states it. REQUIRES: the stored
// text has at least one list (and so a tag whose items all have sources).
std::vector<Placement> place_items(const GenericTag& tag, const RiffText& stored) {
  const std::vector<RiffTextChunk>& lists = stored.chunks;
  const std::size_t none = lists.size();
  const std::size_t n = tag.items.size();
  std::vector<Placement> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].list = list_holding(lists, tag.items[i].source);
    out[i].read = out[i].list != none;
  }
  // The stored items the tag no longer holds, in stored order: those an
  // item made in memory may take the place of.
  const std::vector<TagItem>& stored_items = stored.tag->items;
  std::vector<bool> held(stored_items.size(), false);
  for (std::size_t i = 0; i < n; ++i)
    if (out[i].read) held[*tag.items[i].source] = true;
  std::vector<const TagItem*> gone;
  for (const TagItem& item : stored_items)
    if (!held[*item.source]) gone.push_back(&item);
  // The read item nearest before and after each item, by its list.
  std::vector<std::size_t> before(n, none), after(n, none);
  for (std::size_t i = 1; i < n; ++i)
    before[i] = out[i - 1].read ? out[i - 1].list : before[i - 1];
  for (std::size_t i = n; i-- > 1;) after[i - 1] = out[i].read ? out[i].list : after[i];
  for (std::size_t i = 0; i < n; ++i) {
    if (out[i].read) continue;
    const auto replaced = std::ranges::find_if(
        gone, [&](const TagItem* g) { return g && same_field(*g, tag.items[i]); });
    if (replaced != gone.end()) {
      out[i].list = list_holding(lists, (*replaced)->source);
      *replaced = nullptr;  // the next item of that field takes the next one
    } else {
      out[i].list = before[i] != none ? before[i] : after[i] != none ? after[i] : 0;
    }
  }
  return out;
}

// WAV: each LIST/INFO chunk gets back the items read from it, in the tag's
// order. An item made in memory goes, where it stands in the tag, into the
// chunk of the stored item it takes the place of: the first item of its
// field (key) that the file holds and the tag no longer does (the next item
// of that field takes the next one). So a changed value stays in its own
// list wherever the edit put it in the tag, also when it stood first or
// alone in a list that follows another, where its neighbours in the tag
// would name the list before. An item that takes no stored item's place
// joins its neighbours: the chunk of the read item before it in the tag,
// else of the one after it, else the first chunk; a new chunk at the end of
// the form when the file has none. A chunk that still holds exactly the
// items read from it is left as stored, byte for byte; one left without
// items goes, as the only chunk of a file does.
Result<void> save_wav_info(Stream& s, SpanReplacer& spans, const RiffLayout& layout,
                           const GenericTag& tag) {
  auto stored = read_riff_text(s, layout, ReadOptions{});
  if (!stored) return fail(stored.error());
  auto end = form_end(s, layout);
  if (!end) return fail(end.error());
  const std::vector<RiffTextChunk>& lists = stored->chunks;
  const std::vector<Placement> placed =
      lists.empty() ? std::vector<Placement>() : place_items(tag, *stored);
  std::vector<std::string> bodies(lists.size());
  // Per list: how many of its items came back in stored order, whether any
  // came out of order or twice, and whether items made in memory joined it.
  std::vector<std::uint32_t> in_order(lists.size(), 0);
  std::vector<bool> moved(lists.size(), false);
  std::vector<bool> grown(lists.size(), false);
  std::string fresh;
  for (std::size_t i = 0; i < tag.items.size(); ++i) {
    const TagItem& item = tag.items[i];
    auto rendered = text_item_chunk(item, tag.kind, false);
    if (!rendered) return fail(rendered.error());
    if (lists.empty()) {
      fresh += *rendered;
      continue;
    }
    const std::size_t k = placed[i].list;
    bodies[k] += *rendered;
    if (!placed[i].read) grown[k] = true;
    else if (*item.source == lists[k].first_source + in_order[k] && !moved[k]) ++in_order[k];
    else moved[k] = true;
  }
  std::vector<SpanEdit> edits;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    if (!moved[k] && !grown[k] && in_order[k] == lists[k].count) continue;
    if (!lists[k].complete) return fail("INFO list holds more items than are read");
    if (bodies[k].size() > kMaxChunkBody - 5) return fail("chunk too large");
    const RiffChunk& c = layout.chunks[lists[k].chunk];
    const std::string bytes =
        bodies[k].empty() ? std::string() : chunk_bytes("LIST", "INFO" + bodies[k], false);
    edits.push_back({c.offset, stored_span(c, *end), bytes});
  }
  if (!fresh.empty()) {
    if (fresh.size() > kMaxChunkBody - 5) return fail("chunk too large");
    auto add = appended(layout, *end, chunk_bytes("LIST", "INFO" + fresh, false));
    if (!add) return fail(add.error());
    edits.push_back(std::move(*add));
  }
  if (edits.empty()) return {};
  return apply_edits(spans, layout, std::move(edits));
}

}  // namespace

Result<void> replace_riff_chunk(Stream& s, SpanReplacer& spans, const RiffLayout& layout,
                                const RiffChunk* old, std::string_view id, std::string_view body) {
  if (body.size() > kMaxChunkBody - 1) return fail("chunk too large");
  const std::string bytes = body.empty() ? std::string() : chunk_bytes(id, body, layout.big_endian);
  auto end = form_end(s, layout);
  if (!end) return fail(end.error());
  std::vector<SpanEdit> edits;
  if (old) {
    auto same = stored_as(s, {old}, *end, bytes);
    if (!same) return std::unexpected(same.error());
    if (*same) return {};
    edits.push_back({old->offset, stored_span(*old, *end), bytes});
  } else if (!bytes.empty()) {
    auto add = appended(layout, *end, bytes);
    if (!add) return fail(add.error());
    edits.push_back(std::move(*add));
  }
  if (edits.empty()) return {};
  return apply_edits(spans, layout, std::move(edits));
}

Result<void> save_riff_text(Stream& s, SpanReplacer& spans, const GenericTag& tag) {
  auto layout = scan_riff(s);
  if (!layout) return fail(layout.error());
  if (!layout->big_endian) return save_wav_info(s, spans, *layout, tag);
  // AIFF: the text chunks go where the first one was; the others go away.
  std::string chunks;
  for (const TagItem& item : tag.items) {
    auto rendered = text_item_chunk(item, tag.kind, true);
    if (!rendered) return fail(rendered.error());
    chunks += *rendered;
  }
  auto end = form_end(s, *layout);
  if (!end) return fail(end.error());
  std::vector<SpanEdit> edits;
  std::vector<const RiffChunk*> old;
  for (const RiffChunk& c : layout->chunks) {
    if (c.truncated || !(c.id == "NAME" || c.id == "AUTH" || c.id == "(c) " || c.id == "ANNO"))
      continue;
    edits.push_back({c.offset, stored_span(c, *end), old.empty() ? chunks : std::string()});
    old.push_back(&c);
  }
  auto same = stored_as(s, old, *end, chunks);
  if (!same) return std::unexpected(same.error());
  if (*same) return {};
  if (old.empty() && !chunks.empty()) {
    auto add = appended(*layout, *end, chunks);
    if (!add) return fail(add.error());
    edits.push_back(std::move(*add));
  }
  if (edits.empty()) return {};
  return apply_edits(spans, *layout, std::move(edits));
}

}  // namespace olnar::audiometa
