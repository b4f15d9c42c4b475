// The numbered genres of ID3v1 (and of ID3v2 genre references).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olnar::audiometa {

// The name of genre number n, or nothing above 191.
std::optional<std::string_view> genre_name(std::uint32_t n);
// The number of a genre name (exact match), or nothing.
std::optional<std::uint8_t> genre_number(std::string_view name);

// An ID3v2 genre text as people read it: "17" and "(17)" give "Rock";
// "(17)Rock and Roll" gives the text after the references; "((text" is the
// escaped "(text". Anything else is returned unchanged.
std::string resolve_id3_genre(std::string_view value);

}  // namespace olnar::audiometa
