// ID3v2 tags (versions 2.2, 2.3 and 2.4): the header, and the reader into
// the generic model.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "platform/audiometa/model.h"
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

// The 2.3/2.4 id of a version 2.2 frame id ("TT2" -> "TIT2"), or nothing.
std::optional<std::string_view> v22_frame_id_successor(std::string_view id);

// Reads a whole tag held in memory (header first; bytes after the tag are
// ignored) into an Id3v2 GenericTag: frames in stored order, each kept as a
// StoredField, text frames split into one item per value (TRCK/TPOS "3/12"
// into number and total), user frames keyed "TXXX:" / "WXXX:" + description,
// a described comment "COMM:" + description, pictures from APIC/PIC, and
// every other frame (unknown ids, compressed or encrypted frames) as one
// Binary item keyed by its id. Unsynchronisation is undone; the extended
// header is skipped. A tag cut short keeps the frames that are whole.
// Fails only when `bytes` do not start with a valid header.
std::optional<GenericTag> parse_id3v2_tag(std::string_view bytes);

// Reads the tag whose header is at `pos`: nothing when no tag starts there.
// The tag (header to footer) must fit `max_piece`. Sets `end` to the
// position after the tag.
struct Id3v2AtResult {
  std::optional<GenericTag> tag;
  std::uint64_t end = 0;
};
std::expected<Id3v2AtResult, StreamFailure> read_id3v2_at(Stream& s, std::uint64_t pos,
                                                          std::uint64_t max_piece);

// The position after the ID3v2 tags that follow one another from `pos`, at
// most `max_tags` of them; `pos` when none starts there.
StreamResult<std::uint64_t> skip_leading_id3v2(Stream& s, std::uint64_t pos, int max_tags);
// How many leading ID3v2 tags the readers pass over before the audio.
inline constexpr int kMaxLeadingId3Tags = 16;

}  // namespace olnar::audiometa
