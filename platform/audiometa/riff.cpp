/*
 * Turns a WAV or AIFF stream into a list of chunk positions and then into tags. The header walk
 * runs first and its layout drives the later steps, which fetch the bodies they need by offset.
 * Text items get a running source number across the whole file, and each text chunk records its
 * range of numbers, so an item can be traced back to the chunk it came from. Chunk sizes are
 * checked against the form and the piece limit before a body is read.
 */
#include "platform/audiometa/riff.h"

#include "platform/audiometa/id3_text.h"
#include "platform/audiometa/id3v2.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "platform/text/text.h"

namespace olnar::audiometa {
namespace {

constexpr std::uint64_t kChunkHeader = 8;
// INFO sub-chunks read at most.
constexpr std::size_t kMaxInfoChunks = 4096;

// Chunk bodies start on even offsets: a size of 5 takes 6 bytes, a size of 6 takes 6. The 64-bit
// type keeps the largest 32-bit size from wrapping.
std::uint64_t padded(std::uint64_t size) { return size + (size & 1); }

std::string chunk_text(std::string_view body) {
  // Without a zero byte, find gives npos and the whole body is kept.
  body = body.substr(0, body.find('\0'));
  if (text::is_valid_utf8(body)) return std::string(body);
  return latin1_to_utf8(body);
}

void add_text_item(GenericTag& tag, std::string_view id, std::string_view body,
                   std::uint32_t source) {
  TagItem item;
  item.key = key_from_native(tag.kind, id);
  item.native_key = std::string(id);
  item.text = chunk_text(body);
  item.raw = std::string(body);
  item.source = source;
  tag.items.push_back(std::move(item));
}

}  // namespace

Result<RiffLayout> scan_riff(Stream& s) {
  auto length = s.length();
  if (!length) return fail(length.error().message);
  // A short stream gives fewer bytes here, and the cursor reads below then come back empty and are
  // reported as header errors.
  auto head = read_up_to(s, 0, 12);
  if (!head) return fail(head.error().message);
  bytes::Cursor c(*head);
  auto form = c.fourcc();
  RiffLayout layout;
  if (!form || (*form != "RIFF" && *form != "FORM")) return fail("no RIFF or FORM header");
  layout.big_endian = *form == "FORM";
  auto size = layout.big_endian ? c.u32be() : c.u32le();
  auto type = c.fourcc();
  if (!size || !type) return fail("header cut short");
  layout.form_size = *size;
  layout.form_type = std::string(*type);
  if (layout.big_endian ? (*type != "AIFF" && *type != "AIFC") : *type != "WAVE")
    return fail("not WAVE or AIFF");

  // Chunks end where the form says, or where the stream does if sooner.
  const std::uint64_t form_end = std::min<std::uint64_t>(*length, 8 + std::uint64_t{*size});
  // The first chunk follows the form id, the size and the form type, 4 bytes each.
  std::uint64_t pos = 12;
  while (pos + kChunkHeader <= form_end) {
    if (layout.chunks.size() >= kMaxRiffChunks) break;
    auto header = read_at(s, pos, kChunkHeader);
    if (!header) return fail(header.error().message);
    bytes::Cursor h(*header);
    RiffChunk chunk;
    chunk.id = std::string(*h.fourcc());
    chunk.size = *(layout.big_endian ? h.u32be() : h.u32le());
    chunk.offset = pos;
    // The loop condition keeps this subtraction from going below zero. With form_end 100 and pos
    // 60, a body of up to 32 bytes fits and one of 33 is truncated.
    chunk.truncated = chunk.size > form_end - pos - kChunkHeader;
    layout.chunks.push_back(chunk);
    // The next header's place is unknown after such a chunk, so it is the last one listed.
    if (chunk.truncated) break;
    pos += kChunkHeader + padded(chunk.size);
  }
  return layout;
}

Result<RiffText> read_riff_text(Stream& s, const RiffLayout& layout, const ReadOptions& options) {
  RiffText out;
  const TagKind text_kind = layout.big_endian ? TagKind::AiffText : TagKind::RiffInfo;
  // Runs on across lists instead of restarting: lists of 3 and 2 items get first_source 0 and 3.
  std::uint32_t text_source = 0;
  for (std::size_t index = 0; index < layout.chunks.size(); ++index) {
    const RiffChunk& chunk = layout.chunks[index];
    if (chunk.truncated) break;
    const bool info = !layout.big_endian && chunk.id == "LIST";
    const bool aiff_text = layout.big_endian && (chunk.id == "NAME" || chunk.id == "AUTH" ||
                                                 chunk.id == "(c) " || chunk.id == "ANNO");
    if (!info && !aiff_text) continue;
    // Tested before the read, so a huge stored size causes no allocation; it fails the whole read.
    if (chunk.size > options.max_piece) return fail("chunk exceeds the piece limit");
    auto body = read_at(s, chunk.offset + kChunkHeader, chunk.size);
    if (!body) return fail(body.error().message);
    RiffTextChunk from{index, text_source, 0, true};
    if (aiff_text) {
      if (!out.tag) out.tag = GenericTag(text_kind);
      add_text_item(*out.tag, chunk.id, *body, text_source++);
      from.count = 1;
      out.chunks.push_back(from);
      continue;
    }
    bytes::Cursor c(*body);
    auto list_type = c.fourcc();
    if (!list_type || *list_type != "INFO") continue;
    // An INFO list without sub-chunks still yields a tag, with no items.
    if (!out.tag) out.tag = GenericTag(text_kind);
    std::size_t n = 0;
    for (; n < kMaxInfoChunks && c.remaining() >= kChunkHeader; ++n) {
      const std::string_view id = *c.fourcc();
      const std::uint32_t size = *c.u32le();
      // A size that runs past the list is cut to what remains, so a damaged last value is kept in
      // part and the loop then ends.
      auto value = c.take(std::min<std::size_t>(size, c.remaining()));
      add_text_item(*out.tag, id, *value, text_source++);
      if (size > value->size() || !c.skip(std::min<std::size_t>(size & 1, c.remaining()))) break;
    }
    from.count = text_source - from.first_source;
    // Hitting the cap counts as incomplete just when another sub-chunk header would still fit.
    from.complete = n < kMaxInfoChunks || c.remaining() < kChunkHeader;
    out.chunks.push_back(from);
  }
  return out;
}

Result<RiffTags> read_riff_tags(Stream& s, const RiffLayout& layout, const ReadOptions& options) {
  RiffTags tags;
  for (const RiffChunk& chunk : layout.chunks) {
    if (chunk.truncated) break;
    if (chunk.id != "id3 " && chunk.id != "ID3 ") continue;
    if (chunk.size > options.max_piece) return fail("chunk exceeds the piece limit");
    auto body = read_at(s, chunk.offset + kChunkHeader, chunk.size);
    if (!body) return fail(body.error().message);
    tags.id3v2 = parse_id3v2_tag(*body);
    // A body that does not parse still gives an empty ID3v2 tag, so the chunk's presence shows in
    // the result.
    if (!tags.id3v2) tags.id3v2 = GenericTag(TagKind::Id3v2);
    break;
  }
  auto text = read_riff_text(s, layout, options);
  if (!text) return std::unexpected(text.error());
  tags.text = std::move(text->tag);
  return tags;
}

}  // namespace olnar::audiometa
