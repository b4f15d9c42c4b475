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
  const std::string id = stored || !item.key
                             ? item.native_key
                             : std::string(key_to_native(kind, *item.key).value_or(item.native_key));
  if (id.size() != 4) return fail("chunk id must have 4 bytes");
  std::string body = stored ? item.raw : item.text;
  if (!stored && !big_endian) body += '\0';
  if (body.size() > kMaxChunkBody - 1) return fail("chunk too large");
  return chunk_bytes(id, body, big_endian);
}

// WAV: each LIST/INFO chunk gets back the items read from it, in the tag's
// order; an item made in memory goes, where it stands in the tag, into the
// chunk of the first read item after it (so a value replaced in place keeps
// its place), or at the end of the first chunk when none follows; into a
// new chunk when there is none. A chunk that still holds exactly the items
// read from it is left as stored, byte for byte; one left without items
// goes.
Result<void> save_wav_info(Stream& s, SpanReplacer& spans, const RiffLayout& layout,
                           const GenericTag& tag) {
  auto stored = read_riff_text(s, layout, ReadOptions{});
  if (!stored) return fail(stored.error());
  auto end = form_end(s, layout);
  if (!end) return fail(end.error());
  const std::vector<RiffTextChunk>& lists = stored->chunks;
  // The list each item was read from; lists.size() for one made in memory.
  std::vector<std::size_t> list_of(tag.items.size(), lists.size());
  for (std::size_t i = 0; i < tag.items.size(); ++i) {
    const TagItem& item = tag.items[i];
    std::size_t k = 0;
    while (k < lists.size() && !(item.source && *item.source >= lists[k].first_source &&
                                 *item.source - lists[k].first_source < lists[k].count))
      ++k;
    list_of[i] = k;
  }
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
    const std::size_t k = list_of[i];
    if (k == lists.size()) {
      if (lists.empty()) {
        fresh += *rendered;
        continue;
      }
      std::size_t next = i + 1;
      while (next < tag.items.size() && list_of[next] == lists.size()) ++next;
      const std::size_t into = next < tag.items.size() ? list_of[next] : 0;
      bodies[into] += *rendered;
      grown[into] = true;
      continue;
    }
    bodies[k] += *rendered;
    if (*item.source == lists[k].first_source + in_order[k] && !moved[k]) ++in_order[k];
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
