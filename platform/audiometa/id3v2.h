// ID3v2 tags (versions 2.2, 2.3 and 2.4): the header, and the reader into
// the generic model.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/audiometa/stream.h"

namespace olnar::audiometa {

inline constexpr std::uint64_t kId3v2HeaderSize = 10;

struct Id3v2Header {
  std::uint8_t major = 4;   // 2, 3 or 4
  std::uint8_t minor = 0;
  std::uint8_t flags = 0;
  std::uint32_t size = 0;   // the tag after the header, footer not counted
  // Header, tag body and the footer when flag 0x10 (v2.4) is set.
  std::uint64_t total_size() const;
};

// The header at the start of `bytes` (at least 10 of them): "ID3", a major
// version of 2 to 4, a minor version below 0xFF, size bytes below 0x80.
// Nothing otherwise.
std::optional<Id3v2Header> parse_id3v2_header(std::string_view bytes);

// The position after the ID3v2 tags that follow one another from `pos`, at
// most `max_tags` of them; `pos` when none starts there.
StreamResult<std::uint64_t> skip_leading_id3v2(Stream& s, std::uint64_t pos, int max_tags);

}  // namespace olnar::audiometa
