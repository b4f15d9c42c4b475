
/*
 * Decodes a TXXX frame through decode_txxx_frame and splits its value at each U+0000.
 */
#include "tools/olnar-brelwick/src/rich/user_text.h"

#include "platform/fail.h"

namespace olnar::brelwick {

Result<UserText> decode_user_text(const Id3Frame& frame) {
  auto decoded = decode_txxx_frame(frame);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  UserText out;
  out.description = std::move(decoded->description);
  out.joined = std::move(decoded->value);
  std::string_view rest = out.joined;
  for (;;) {
    const std::size_t end = rest.find('\0');
    // Appending before the end test means "a\0b" gives two values and an empty value gives one
    // empty string.
    out.values.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace olnar::brelwick
