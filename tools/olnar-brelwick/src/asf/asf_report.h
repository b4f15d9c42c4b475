// The inspection report of an ASF file, built from its loaded header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/asf/asf_header.h"

namespace olnar::brelwick::asf {

// Only the first attributes in storage-rank order become raw entries (and
// only those can yield custom entries).
inline constexpr std::size_t kMaxAsfRawEntries = 512;
inline constexpr std::size_t kMaxAsfPictures = 64;
// Characters of the first text shown in `fields`, and of a raw `value`.
inline constexpr std::size_t kMaxAsfFieldChars = 65536;
inline constexpr std::size_t kMaxAsfRawValueChars = 1024;

inline constexpr std::string_view kAsfTooManyPicturesText = "ASF exceeds 64 pictures";

// The report: fields, their values, what is writable, raw and custom
// entries, pictures and warnings. Fails only with kAsfTooManyPicturesText;
// everything else that cannot be shown or edited becomes a warning.
Result<json::JsonValue> build_asf_report(const AsfHeader& header);

struct AsfPictureString {
  std::string text;
  std::size_t next = 0;  // the position after the terminator
};

// The UTF-16LE text from `pos` to the first 0x0000 unit at an even distance,
// or "Truncated ASF picture string" when none comes before the end.
Result<AsfPictureString> read_asf_picture_string(std::string_view value, std::size_t pos);

// A WM/Picture value: type, data length (u32), MIME and description, each
// UTF-16LE with one terminator, then the data.
// REQUIRES: mime and description are valid UTF-8; data fits in a u32.
std::string encode_asf_picture(std::uint8_t type, std::string_view mime,
                               std::string_view description, std::string_view data);

}  // namespace olnar::brelwick::asf
