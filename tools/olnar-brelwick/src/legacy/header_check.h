// Finds an ID3v2 tag of any version from 2.2 to 2.4 at the start of a buffer
// and tells how many bytes it spans. Unlike the ordinary reader's probe it
// accepts the older and special forms (version 2.2, header flags, a 2.4
// footer), which the legacy review then models or refuses.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fail.h"

namespace olnar::brelwick {

// The largest body size a header may declare.
inline constexpr std::uint64_t kMaxCheckedTagBody = 16777216;

// 0 when the buffer does not start with "ID3" (an empty buffer included);
// otherwise the whole tag's length: the 10-byte header, the body and, for a
// version 2.4 tag with the footer flag, the 10-byte footer. Reads only the
// first ten bytes; callers compare the length with what they hold.
// Errors, in the order they are tested: "Truncated ID3 header",
// "Unsupported ID3 version/revision", "Reserved ID3 header flags",
// "ID3v2.2 compression has no standardized scheme",
// "Invalid ID3 syncsafe size", "ID3 tag exceeds 16 MiB".
Result<std::uint64_t> check_id3_header(std::string_view bytes);

}  // namespace olnar::brelwick
