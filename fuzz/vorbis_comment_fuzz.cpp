// The Vorbis comment block and the picture structure on arbitrary bytes.
// A block that reads renders to bytes of the size it announces, and those
// read back as the same vendor and comments. A picture structure that reads
// renders to bytes that read back as the same picture, and to exactly the
// input bytes when its MIME and description texts were valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/audiometa/vorbis_comment.h"
#include "platform/bytes/cursor.h"
#include "platform/text/text.h"

namespace {

using namespace olnar::audiometa;
using olnar::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto block = parse_vorbis_comment_block(input)) {
    check(block->pictures.empty());
    for (const VorbisComment& c : block->comments) check(c.key.find('=') == std::string::npos);
    const std::string rendered = render_vorbis_comment_block(*block);
    check(rendered.size() == vorbis_comment_block_size(*block));
    check(rendered.size() <= input.size());
    auto again = parse_vorbis_comment_block(rendered);
    check(again.has_value() && again->vendor == block->vendor &&
          again->comments == block->comments);
  }

  if (auto picture = parse_picture_structure(input)) {
    check(picture->info.has_value());
    const std::string rendered = render_picture_structure(*picture);
    check(rendered.size() == picture_structure_size(*picture));
    auto again = parse_picture_structure(rendered);
    check(again.has_value() && again->same_content(*picture) && again->info == picture->info);
    // The two texts as stored: MIME after type and length, description
    // after the MIME and its length.
    olnar::bytes::Cursor c(input);
    (void)c.u32be();
    const std::string_view mime = *c.take(*c.u32be());
    const std::string_view description = *c.take(*c.u32be());
    if (olnar::text::is_valid_utf8(mime) && olnar::text::is_valid_utf8(description))
      check(rendered == input);
  }
  return 0;
}
