/*
 * Encodes single ID3v2 frames and looks up report members in a way that always yields a usable
 * reference.
 */
#include "tools/olnar-brelwick/src/id3/id3_common.h"

#include "platform/bytes/cursor.h"

namespace olnar::brelwick {

std::string encode_id3_frame(std::string_view id, std::string_view body, std::uint8_t status,
                             std::uint8_t format, std::uint8_t version) {
  std::string out;
  out.reserve(10 + body.size());
  out += id;
  const auto size = static_cast<std::uint32_t>(body.size());
  // A 200-byte body is stored as 00 00 01 48 in version 4 (1 * 128 + 72) and as 00 00 00 C8
  // otherwise.
  if (version == 4)
    id3model::append_syncsafe32(out, size);
  else
    bytes::append_u32be(out, size);
  out += static_cast<char>(status);
  out += static_cast<char>(format);
  out += body;
  return out;
}

const json::JsonValue& member_or_null(const json::JsonValue& object, std::string_view name) {
  // Static, so the fallback reference stays valid after return; a found member lives only as long
  // as its object.
  static const json::JsonValue kNull;
  const json::JsonValue* found = object.get(name);
  return found != nullptr ? *found : kNull;
}

void append_id3_frame(std::string& out, std::string_view id, std::string_view body, std::uint8_t version) {
  out += encode_id3_frame(id, body, 0, 0, version);
}

}  // namespace olnar::brelwick
