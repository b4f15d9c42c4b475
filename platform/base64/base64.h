// Standard base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace olnar::base64 {

std::string encode(std::string_view bytes);

// Accepts only canonical text: length a multiple of 4, correct padding,
// zero trailing bits, no blanks or line breaks. Nothing otherwise.
std::optional<std::string> decode(std::string_view text);

}  // namespace olnar::base64
