/*
 * Tests the header fields one after another, then turns the declared body size into the span of
 * the whole tag. A missing signature gives 0 and not an error, so a caller can tell a buffer
 * without a tag from one with a broken tag.
 */
#include "tools/olnar-brelwick/src/legacy/header_check.h"

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/id3/id3_common.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

using id3model::fail;

Result<std::uint64_t> check_id3_header(std::string_view bytes) {
  if (bytes.size() < 3 || bytes.substr(0, 3) != "ID3") return 0;
  if (bytes.size() < 10) return fail("Truncated ID3 header");
  const auto version = static_cast<unsigned char>(bytes[3]);
  const auto revision = static_cast<unsigned char>(bytes[4]);
  const auto flags = static_cast<unsigned char>(bytes[5]);
  if (version < 2 || version > 4 || revision != 0) return fail("Unsupported ID3 version/revision");
  // Each version defines one more flag than the one before, so the masks of reserved bits shrink:
  // 0x3F, 0x1F, 0x0F.
  if (version == 2) {
    if (flags & 0x3F) return fail("Reserved ID3 header flags");
    if (flags & 0x40) return fail("ID3v2.2 compression has no standardized scheme");
  } else if (flags & (version == 3 ? 0x1F : 0x0F)) {
    return fail("Reserved ID3 header flags");
  }
  auto body = decode_syncsafe_u32(bytes.substr(6, 4));
  if (!body) return std::unexpected(std::move(body.error()));
  if (*body > kMaxCheckedTagBody) return fail("ID3 tag exceeds 16 MiB");
  const std::uint64_t footer = (version == 4 && (flags & 0x10)) ? 10 : 0;
  // Size bytes 00 00 02 01 hold seven bits each: 2 * 128 + 1 = 257, so the tag spans 267 bytes, or
  // 277 with a footer.
  return std::uint64_t{*body} + 10 + footer;
}

}  // namespace olnar::brelwick
