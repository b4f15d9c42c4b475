// The FLAC metadata walk and the comment and picture blocks on arbitrary
// bytes (behind a "fLaC" marker unless they bring one, or an ID3v2 tag, of
// their own). The walk reads block headers only and lists blocks that lie
// end to end inside the stream, STREAMINFO first; the comments read are
// those of the first comment block's body read on its own; every picture
// comes from a picture block and stays within the piece limit.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/audiometa/flac.h"
#include "platform/audiometa/read.h"
#include "platform/audiometa/vorbis_comment.h"

namespace {

using namespace olnar::audiometa;
using olnar::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.starts_with("fLaC") && !input.starts_with("ID3")) input = "fLaC" + input;

  MemoryStream s(input, false);
  auto layout = scan_flac(s);
  if (!layout) return 0;
  // Headers only: 10 bytes per leading ID3v2 tag looked at (16 at most),
  // the marker, and 4 bytes per block.
  check(s.bytes_read() <= 10 * 17 + 4 + 4 * layout->blocks.size());
  check(!layout->blocks.empty() && layout->blocks.size() <= kMaxFlacBlocks);
  check(layout->blocks.front().type == kFlacStreamInfo);
  std::uint64_t pos = layout->marker + 4;
  for (const FlacBlock& b : layout->blocks) {
    check(b.offset == pos && b.type != kFlacInvalidBlock);
    pos += 4 + std::uint64_t{b.length};
  }
  check(layout->audio_offset == pos && pos <= input.size());

  ReadOptions small;
  small.max_piece = 4096;
  auto comments = read_flac_comments(s, *layout, small);
  if (comments) {
    for (const Picture& p : comments->pictures) {
      check(p.source && *p.source < layout->blocks.size());
      check(layout->blocks[*p.source].type == kFlacPicture && p.data.size() <= small.max_piece);
    }
    for (const FlacBlock& b : layout->blocks) {
      if (b.type != kFlacVorbisComment) continue;
      auto own = parse_vorbis_comment_block(std::string_view(input).substr(b.offset + 4, b.length));
      check(own && own->vendor == comments->vendor && own->comments == comments->comments);
      break;
    }
  }
  // The entry's road to the same block agrees with the walk above.
  auto native = read_vorbis_comments(s, FileKind::Flac);
  auto direct = read_flac_comments(s, *layout, ReadOptions{});
  check(native.has_value() == direct.has_value());
  if (native) check(native->comments == direct->comments && native->pictures.size() == direct->pictures.size());
  return 0;
}
