// The text codings of ID3 tags, decoded lossily for display: stored bytes
// stay with the items, so nothing is lost when a value does not decode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace olnar::audiometa {

inline constexpr std::uint8_t kEncLatin1 = 0;
inline constexpr std::uint8_t kEncUtf16 = 1;    // each value may carry a byte-order mark
inline constexpr std::uint8_t kEncUtf16Be = 2;
inline constexpr std::uint8_t kEncUtf8 = 3;

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
// UTF-8 text as Latin-1; characters above U+00FF become '?'.
std::string utf8_to_latin1(std::string_view utf8);

// Splits text of an encoding at its terminators (one zero byte, or two at
// an even offset for the UTF-16 encodings). A final terminator adds no
// empty value; text without any gives one value. At most `max_values`.
std::vector<std::string_view> split_id3_values(std::string_view text, std::uint8_t encoding,
                                               std::size_t max_values);

// The bytes before the first terminator of the encoding and those after it;
// `rest` is empty when there is no terminator.
void split_id3_terminated(std::string_view bytes, std::uint8_t encoding,
                          std::string_view& head, std::string_view& rest);

// Decodes one value lossily to UTF-8 (U+FFFD for what does not decode).
// UTF-16 without a byte-order mark is read in the order of `bom_hint`
// (true: big-endian), which a mark updates for the values after it.
// Encodings above 3 are read as Latin-1.
std::string decode_id3_value(std::string_view value, std::uint8_t encoding, bool& big_endian_hint);

}  // namespace olnar::audiometa
