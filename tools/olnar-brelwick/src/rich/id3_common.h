// Small helpers the ID3v2 editing model shares: error results, syncsafe
// sizes and frame identifier bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fail.h"

namespace olnar::brelwick::id3model {

using olnar::fail;

// Four bytes of seven bits each, most significant first.
// REQUIRES: v < 2^28.
inline void append_syncsafe32(std::string& out, std::uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) out += static_cast<char>((v >> shift) & 0x7F);
}

// A frame identifier byte: A-Z or 0-9.
inline bool is_frame_id_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace olnar::brelwick::id3model
