// ID3v1 tags: the 128 bytes at the end of a file that start "TAG".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/audiometa/model.h"

namespace olnar::audiometa {

inline constexpr std::size_t kId3v1TagSize = 128;

// The tag in `bytes` (exactly the 128 bytes), or nothing without "TAG".
// Items, in this order and only when not empty: Title, Artist, Album, Year
// (RecordingDate), Comment, Track (ID3v1.1, when byte 125 is 0 and byte 126
// is not), Genre (by number; 255 and unknown numbers give none). Fields are
// Latin-1, cut at the first zero byte, trailing blanks dropped; `raw` holds
// the field's bytes as stored.
std::optional<GenericTag> parse_id3v1_tag(std::string_view bytes);

// The 128 bytes of a tag: the fields cut to their widths in Latin-1, the
// track (when a number from 1 to 255) and the genre number (255 when none).
std::string render_id3v1_tag(const GenericTag& tag);

}  // namespace olnar::audiometa
