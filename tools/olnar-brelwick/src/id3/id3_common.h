// Small helpers the ID3v2 editing model shares: error results, syncsafe
// sizes, frame identifier bytes, the bytes of one stored frame and the
// members of a report.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"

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

namespace olnar::brelwick {

// Identifier, body length (syncsafe for version 4, big-endian otherwise),
// status byte, format byte, body.
// REQUIRES: body.size() < 2^28 when version is 4.
std::string encode_id3_frame(std::string_view id, std::string_view body, std::uint8_t status,
                             std::uint8_t format, std::uint8_t version);

// Appends a frame with zero flags: id, body size (syncsafe in version 4,
// big-endian otherwise), 00 00, body.
void append_id3_frame(std::string& out, std::string_view id, std::string_view body,
                      std::uint8_t version);

// A member, or null when the object lacks it (or is no object).
const json::JsonValue& member_or_null(const json::JsonValue& object, std::string_view name);

}  // namespace olnar::brelwick
