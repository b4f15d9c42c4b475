// Audio frame headers that mark the start of an MPEG audio or ADTS stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/audiometa/stream.h"

namespace olnar::audiometa {

enum class FrameKind : std::uint8_t { Mpeg, Adts };

struct FrameSync {
  FrameKind kind = FrameKind::Mpeg;
  std::uint64_t offset = 0;  // of the first header, from the start of the stream
};

// The length in bytes of the MPEG audio frame whose 4-byte header starts
// `h`, or nothing when `h` is not a usable header (no sync, reserved
// version, layer, bitrate or sample rate, free format).
std::optional<std::uint32_t> mpeg_frame_length(std::string_view h);
// True when two MPEG headers agree on version, layer and sample rate.
bool mpeg_headers_consistent(std::string_view a, std::string_view b);
// True when `h` (at least 7 bytes) is an ADTS header: sync, layer 0, a
// sample-rate index below 13 and a frame length of at least 7.
bool is_adts_header(std::string_view h);

// Looks at the positions start .. start + max_junk for the first ADTS
// header or MPEG audio header confirmed by a consistent header where its
// frame ends; every byte it judges lies before `end` (where the audio ends,
// as tail_tags_start gives it). Reads at most max_junk + a few bytes plus
// one 4-byte header per MPEG candidate; never the rest of the file.
StreamResult<std::optional<FrameSync>> find_frame_sync(Stream& s, std::uint64_t start,
                                                       std::uint64_t max_junk, std::uint64_t end);

}  // namespace olnar::audiometa
