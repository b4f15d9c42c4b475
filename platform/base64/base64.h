// Standard base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace olnar::base64 {

std::string encode(std::string_view bytes);

// The length of the text encode gives for n bytes.
constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }
// Writes the text of `bytes` to out, which has room for encoded_size bytes:
// for a writer that places it straight into a larger text.
void encode_to(std::string_view bytes, char* out);

// Accepts only canonical text: length a multiple of 4, correct padding,
// zero trailing bits, no blanks or line breaks. Nothing otherwise.
std::optional<std::string> decode(std::string_view text);

}  // namespace olnar::base64
