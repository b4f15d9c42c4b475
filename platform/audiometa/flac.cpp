/*
 * Walks the chain of FLAC metadata block headers, then turns chosen block bodies into one
 * VorbisComments value. The walk notes where each block lies and where the audio begins. The
 * reading step takes that layout and goes back to the stream by offset without looking at the
 * headers again, so the layout must describe the stream as it is now.
 */
#include "platform/audiometa/flac.h"

#include "platform/audiometa/id3v2.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/bytes/cursor.h"
#include "platform/fail.h"

namespace olnar::audiometa {
namespace {

constexpr std::uint8_t kLastBlockFlag = 0x80;

}  // namespace

Result<FlacLayout> scan_flac(Stream& s) {
  auto length = s.length();
  if (!length) return fail(length.error().message);
  auto start = skip_leading_id3v2(s, 0, kMaxLeadingId3Tags);
  if (!start) return fail(start.error().message);
  FlacLayout layout;
  layout.marker = *start;
  auto marker = read_up_to(s, *start, 4);
  if (!marker) return fail(marker.error().message);
  if (*marker != "fLaC") return fail("no fLaC marker");
  std::uint64_t pos = *start + 4;
  for (;;) {
    // Bounds the walk when no header carries the last-block flag.
    if (layout.blocks.size() >= kMaxFlacBlocks) return fail("too many metadata blocks");
    auto header = read_up_to(s, pos, 4);
    if (!header) return fail(header.error().message);
    bytes::Cursor c(*header);
    auto flags = c.u8();
    auto size = c.u24be();
    // A read near the end may give fewer than 4 bytes, which leaves the cursor without a value
    // here.
    if (!flags || !size) return fail("metadata cut short");
    FlacBlock block;
    block.type = *flags & 0x7F;
    block.offset = pos;
    block.length = *size;
    if (block.type == kFlacInvalidBlock) return fail("invalid block type");
    if (layout.blocks.empty() && block.type != kFlacStreamInfo) return fail("no STREAMINFO");
    // The order keeps the unsigned subtractions from wrapping. With a stream of 100 bytes and pos
    // 60, a body may have up to 36.
    if (pos > *length || *length - pos < 4 || block.length > *length - pos - 4)
      return fail("metadata block past the end");
    pos += 4 + std::uint64_t{block.length};
    layout.blocks.push_back(block);
    if (*flags & kLastBlockFlag) break;
  }
  layout.audio_offset = pos;
  return layout;
}

Result<VorbisComments> read_flac_comments(Stream& s, const FlacLayout& layout,
                                          const ReadOptions& options) {
  VorbisComments comments;
  bool have_comment = false;
  for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
    const FlacBlock& b = layout.blocks[i];
    const bool comment = b.type == kFlacVorbisComment && !have_comment;
    const bool picture = b.type == kFlacPicture && options.read_pictures;
    if (!comment && !picture) continue;
    // Tested after the filter, so a huge block that is not wanted does not fail the read.
    if (b.length > options.max_piece) return fail("block exceeds the piece limit");
    auto body = read_at(s, b.offset + 4, b.length);
    if (!body) return fail(body.error().message);
    if (comment) {
      auto parsed = parse_vorbis_comment_block(*body);
      if (!parsed) return fail("comment block damaged");
      // Moved field by field, as pictures stored ahead of the comment block are already in
      // `comments`.
      comments.vendor = std::move(parsed->vendor);
      comments.comments = std::move(parsed->comments);
      have_comment = true;
    } else {
      auto pic = parse_picture_structure(*body);
      if (!pic) return fail("picture block damaged");
      // The index counts blocks of all types, because pictures_as_stored uses it to index
      // layout.blocks.
      pic->source = static_cast<std::uint32_t>(i);
      comments.insert_picture(std::move(*pic));
    }
  }
  return comments;
}

}  // namespace olnar::audiometa
