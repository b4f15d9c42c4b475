// Writing the tag chunks of RIFF/WAVE and FORM/AIFF streams: the ID3 chunk,
// the LIST/INFO chunk and the AIFF text chunks, with the form size and the
// pad bytes kept right.
#include <algorithm>
#include <vector>

#include "platform/audiometa/riff.h"
#include "platform/audiometa/writers.h"
#include "platform/bytes/cursor.h"

namespace olnar::audiometa {
namespace {

using Failed = std::unexpected<std::string>;

constexpr std::uint64_t kChunkHeader = 8;
constexpr std::uint64_t kMaxChunkBody = 0xFFFFFFFFu;

struct SpanEdit {
  std::uint64_t offset;
  std::uint64_t old_length;
  std::string bytes;
};

std::uint64_t chunk_span(const RiffChunk& c) { return kChunkHeader + c.size + (c.size & 1); }

// Tag chunks compared with what a save would write, at most this many
// bytes; larger ones are simply written.
constexpr std::uint64_t kMaxComparedBytes = 16777216;

// True when the stored chunks, one after another, are exactly `bytes`: the
// save would change nothing, so nothing is written (no bytes move).
std::expected<bool, std::string> stored_as(Stream& s, const std::vector<const RiffChunk*>& old,
                                           std::string_view bytes) {
  std::uint64_t total = 0;
  for (const RiffChunk* c : old) total += chunk_span(*c);
  if (total != bytes.size() || total > kMaxComparedBytes) return false;
  std::uint64_t at = 0;
  for (const RiffChunk* c : old) {
    auto stored = read_at(s, c->offset, chunk_span(*c));
    if (!stored) return Failed(stored.error().message);
    if (bytes.substr(at, stored->size()) != *stored) return false;
    at += stored->size();
  }
  return true;
}

// A chunk that runs past the end of the stream: nothing can be put behind it.
bool has_truncated_chunk(const RiffLayout& layout) {
  for (const RiffChunk& c : layout.chunks)
    if (c.truncated) return true;
  return false;
}

std::string chunk_bytes(std::string_view id, std::string_view body, bool big_endian) {
  std::string out(id);
  if (big_endian) bytes::append_u32be(out, static_cast<std::uint32_t>(body.size()));
  else bytes::append_u32le(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  if (body.size() & 1) out += '\0';
  return out;
}

// Where a new chunk goes: the end of the form, or of the stream when the
// form claims more than the stream holds.
std::expected<std::uint64_t, std::string> form_end(Stream& s, const RiffLayout& layout) {
  auto length = s.length();
  if (!length) return Failed(length.error().message);
  return std::min<std::uint64_t>(*length, 8 + std::uint64_t{layout.form_size});
}

// Applies the edits (which must not overlap) from the last to the first, so
// earlier offsets stay valid, then writes the form size changed by the sum
// of the size changes.
Written apply_edits(SpanReplacer& spans, const RiffLayout& layout, std::vector<SpanEdit> edits) {
  std::int64_t delta = 0;
  for (const SpanEdit& e : edits)
    delta += static_cast<std::int64_t>(e.bytes.size()) - static_cast<std::int64_t>(e.old_length);
  const std::int64_t new_size = static_cast<std::int64_t>(layout.form_size) + delta;
  if (new_size < 4 || static_cast<std::uint64_t>(new_size) > kMaxChunkBody)
    return Failed("form size out of range");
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

}  // namespace

Written replace_riff_chunk(Stream& s, SpanReplacer& spans, const RiffLayout& layout,
                           const RiffChunk* old, std::string_view id, std::string_view body) {
  if (body.size() > kMaxChunkBody - 1) return Failed("chunk too large");
  const std::string bytes = body.empty() ? std::string() : chunk_bytes(id, body, layout.big_endian);
  std::vector<SpanEdit> edits;
  if (old) {
    auto same = stored_as(s, {old}, bytes);
    if (!same) return std::unexpected(same.error());
    if (*same) return {};
    edits.push_back({old->offset, chunk_span(*old), bytes});
  } else if (!bytes.empty()) {
    if (has_truncated_chunk(layout)) return Failed("a chunk runs past the end of the stream");
    auto end = form_end(s, layout);
    if (!end) return Failed(end.error());
    edits.push_back({*end, 0, bytes});
  }
  if (edits.empty()) return {};
  return apply_edits(spans, layout, std::move(edits));
}

Written save_riff_text(Stream& s, SpanReplacer& spans, const GenericTag& tag) {
  auto layout = scan_riff(s);
  if (!layout) return Failed(layout.error());
  // The body of each item's chunk: as stored when the item came from one,
  // else its text with a terminating zero byte.
  std::string chunks;
  for (const TagItem& item : tag.items) {
    const std::string id = item.key ? std::string(key_to_native(tag.kind, *item.key).value_or(item.native_key))
                                    : item.native_key;
    if (id.size() != 4) return Failed("chunk id must have 4 bytes");
    std::string body = item.source ? item.raw : item.text;
    if (!item.source && !layout->big_endian) body += '\0';
    if (body.size() > kMaxChunkBody - 1) return Failed("chunk too large");
    chunks += chunk_bytes(id, body, layout->big_endian);
  }
  if (!layout->big_endian) {
    // WAV: one LIST/INFO chunk holds them all.
    const RiffChunk* old = nullptr;
    for (const RiffChunk& c : layout->chunks) {
      if (c.truncated || c.id != "LIST" || c.size < 4) continue;
      auto type = read_at(s, c.offset + kChunkHeader, 4);
      if (!type) return Failed(type.error().message);
      if (*type == "INFO") {
        old = &c;
        break;
      }
    }
    const std::string body = chunks.empty() ? std::string() : "INFO" + chunks;
    return replace_riff_chunk(s, spans, *layout, old, "LIST", body);
  }
  // AIFF: the text chunks go where the first one was; the others go away.
  std::vector<SpanEdit> edits;
  std::vector<const RiffChunk*> old;
  for (const RiffChunk& c : layout->chunks) {
    if (c.truncated || !(c.id == "NAME" || c.id == "AUTH" || c.id == "(c) " || c.id == "ANNO"))
      continue;
    edits.push_back({c.offset, chunk_span(c), old.empty() ? chunks : std::string()});
    old.push_back(&c);
  }
  auto same = stored_as(s, old, chunks);
  if (!same) return std::unexpected(same.error());
  if (*same) return {};
  if (old.empty() && !chunks.empty()) {
    if (has_truncated_chunk(*layout)) return Failed("a chunk runs past the end of the stream");
    auto end = form_end(s, *layout);
    if (!end) return Failed(end.error());
    edits.push_back({*end, 0, chunks});
  }
  if (edits.empty()) return {};
  return apply_edits(spans, *layout, std::move(edits));
}

}  // namespace olnar::audiometa
