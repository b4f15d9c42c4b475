// Writing FLAC metadata: the comment block and the picture blocks, in place
// when the old blocks and padding have room, else with the audio moved once.
#include <algorithm>
#include <vector>

#include "platform/audiometa/flac.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/audiometa/writers.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"

namespace olnar::audiometa {
namespace {

constexpr std::uint8_t kLastBlockFlag = 0x80;
constexpr std::uint64_t kBlockHeader = 4;
// The kept blocks (STREAMINFO, seek tables, application data...) held in
// memory while the new metadata is put together.
constexpr std::uint64_t kMaxKeptMetadata = 64u << 20;

void append_block(std::string& out, std::uint8_t type, std::string_view body) {
  out += static_cast<char>(type);
  bytes::append_u24be(out, static_cast<std::uint32_t>(body.size()));
  out += body;
}

// Whether `pictures` is what the stored PICTURE blocks read as (each block
// in stored order through VorbisComments::insert_picture): picture for
// picture the block it came from, its content and its stored information.
// The blocks are then written back as they are, with any file icon of a
// type met before that the read let a later one replace.
Result<bool> pictures_as_stored(Stream& s, const FlacLayout& layout,
                                const std::vector<Picture>& pictures) {
  // Which blocks the read shows: their picture types decide.
  VorbisComments shown;
  for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
    const FlacBlock& b = layout.blocks[i];
    if (b.type != kFlacPicture) continue;
    if (b.length < 4) return false;
    auto head = read_at(s, b.offset + kBlockHeader, 4);
    if (!head) return fail(head.error().message);
    Picture p;
    p.type = *bytes::Cursor(*head).u32be();
    p.info = PictureInfo{};
    p.source = static_cast<std::uint32_t>(i);
    shown.insert_picture(std::move(p));
  }
  if (shown.pictures.size() != pictures.size()) return false;
  for (std::size_t k = 0; k < pictures.size(); ++k)
    if (pictures[k].source != shown.pictures[k].source) return false;
  for (const Picture& p : pictures) {
    const FlacBlock& b = layout.blocks[*p.source];
    auto body = read_at(s, b.offset + kBlockHeader, b.length);
    if (!body) return fail(body.error().message);
    auto stored = parse_picture_structure(*body);
    if (!stored || !p.same_content(*stored) || p.info != stored->info) return false;
  }
  return true;
}

}  // namespace

Result<void> save_flac_comments(Stream& s, SpanReplacer& spans, const VorbisComments& comments,
                                const WriteOptions& options) {
  // Every size is checked before anything is read or written.
  if (vorbis_comment_block_size(comments) > kMaxFlacBlock) return fail("comment block too large");
  for (const Picture& p : comments.pictures)
    if (picture_structure_size(p) > kMaxFlacBlock) return fail("picture block too large");

  auto layout = scan_flac(s);
  if (!layout) return fail(layout.error());
  auto keep_pictures = pictures_as_stored(s, *layout, comments.pictures);
  if (!keep_pictures) return fail(keep_pictures.error());
  std::string tags;
  append_block(tags, kFlacVorbisComment, render_vorbis_comment_block(comments));
  if (!*keep_pictures)
    for (const Picture& p : comments.pictures)
      append_block(tags, kFlacPicture, render_picture_structure(p));

  // The kept blocks in their order; the tag blocks where the first comment
  // block was, or right after STREAMINFO.
  std::string metadata;
  std::uint64_t kept = 0;
  bool placed = false;
  const bool had_comment = std::any_of(layout->blocks.begin(), layout->blocks.end(),
                                       [](const FlacBlock& b) { return b.type == kFlacVorbisComment; });
  for (const FlacBlock& b : layout->blocks) {
    const bool tag_block =
        b.type == kFlacVorbisComment || (b.type == kFlacPicture && !*keep_pictures);
    if (tag_block || b.type == kFlacPadding) {
      if (b.type == kFlacVorbisComment && !placed) {
        metadata += tags;
        placed = true;
      }
      continue;
    }
    // Pictures kept as stored are held like pictures written anew.
    if (b.type != kFlacPicture) kept += b.length;
    if (kept > kMaxKeptMetadata) return fail("metadata too large");
    auto body = read_at(s, b.offset + kBlockHeader, b.length);
    if (!body) return fail(body.error().message);
    append_block(metadata, b.type, *body);
    if (b.type == kFlacStreamInfo && !had_comment && !placed) {
      metadata += tags;
      placed = true;
    }
  }
  if (!placed) metadata += tags;

  const std::uint64_t start = layout->marker + 4;
  const std::uint64_t old_span = layout->audio_offset - start;
  std::uint64_t padding = 0;
  bool pad = false;
  if (metadata.size() == old_span) {
    pad = false;
  } else if (metadata.size() + kBlockHeader <= old_span) {
    pad = true;
    padding = old_span - metadata.size() - kBlockHeader;
  } else {
    pad = true;
    padding = options.padding;
  }
  if (padding > kMaxFlacBlock) {
    // Too much room for one padding block: shrink instead of padding it all.
    padding = options.padding;
  }
  if (pad) append_block(metadata, kFlacPadding, std::string(static_cast<std::size_t>(padding), '\0'));

  // Mark the last block, and only it.
  std::size_t pos = 0;
  std::size_t last = 0;
  while (pos < metadata.size()) {
    metadata[pos] = static_cast<char>(metadata[pos] & ~kLastBlockFlag);
    last = pos;
    bytes::Cursor c(std::string_view(metadata).substr(pos + 1, 3));
    pos += kBlockHeader + *c.u24be();
  }
  metadata[last] = static_cast<char>(metadata[last] | kLastBlockFlag);

  return spans.replace(start, old_span, metadata);
}

}  // namespace olnar::audiometa
