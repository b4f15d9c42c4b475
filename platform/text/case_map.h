// Full Unicode case mapping, for names that must compare without regard to
// letter case the way the formats that store them do.
#pragma once

#include <string>
#include <string_view>

namespace olnar::text {

// The full, locale-independent lower-case mapping of UTF-8 text: one code
// point may become several (U+0130 becomes "i" followed by U+0307), and the
// result does not depend on the process locale. Bytes that are not valid
// UTF-8 are kept as they are.
std::string to_lower_full(std::string_view utf8);

}  // namespace olnar::text
