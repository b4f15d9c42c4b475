// Custom names of Vorbis comments: which names may be written as custom
// items, how a `__custom` edits member changes the comment list, how the
// comment block is read, and the custom entries of a report.
//
// Custom names are plain ASCII keys compared without regard to ASCII case.
// A name the audio-metadata library maps to a generic key is reserved: it
// belongs to its dedicated field.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/audiometa/model.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "platform/json/text_writer.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

// The names pictures are stored under; never custom names.
inline constexpr std::array<std::string_view, 3> kVorbisPictureNames = {
    "METADATA_BLOCK_PICTURE", "COVERART", "COVERARTMIME"};

inline constexpr std::size_t kMaxCustomEntries = 512;

inline constexpr std::string_view kVorbisCustomNameText =
    "Invalid/reserved Vorbis custom name; use its dedicated field";
inline constexpr std::string_view kDuplicateCustomNamesText = "Duplicate custom names";
inline constexpr std::string_view kNotVorbisContainerText = "Not a Vorbis-tagged container";

// True for a name the library reads as a generic key (ALBUM, ALBUM ARTIST,
// ENCODED_BY, ...), letters compared without regard to case.
bool is_reserved_vorbis_name(std::string_view name);

// validate_custom_name first (its text passes through); then only bytes
// 0x20..0x7D other than '=', and neither a reserved name, a picture name nor
// RATING followed by a colon (all ignoring case).
Result<void> validate_vorbis_custom_name(std::string_view name);

// Applies a `__custom` object to the comment list, member by member: the
// name's items (ignoring case) are replaced, at the end of the list, by one
// item per value, keyed as the member is written; an empty array removes
// them; values equal to the present ones in order change nothing. Refuses
// more than 128 members before looking at any; otherwise the first bad
// member ends the call with the members before it already applied.
Result<void> parse_custom_edits(audiometa::VorbisComments& block, const json::JsonObject& custom);

// The Vorbis comment block of a Flac, Opus, Vorbis or Speex stream, read
// from its start. FLAC picture blocks come with it; another type fails with
// "Not a Vorbis-tagged container".
Result<audiometa::VorbisComments> read_vorbis_comments(const CallerStream& stream,
                                                       const audiometa::MediaFileType& type);

// One entry per custom name, in the order of its first comment:
// {key, value, values (at most 64, each cut to 4,096 characters), readOnly}.
// Reserved names are skipped; at most 512 entries. readOnly is true when the
// entry cannot be written back unchanged: the name or a value is not valid
// UTF-8, the name is refused as a custom name, or the values fail the
// values-array check. Written as one JSON array.
void vorbis_custom_entries(json::TextWriter& w,
                                 const std::vector<audiometa::VorbisComment>& comments);

}  // namespace olnar::brelwick
