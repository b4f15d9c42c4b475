// The inspection report of a whole ID3v2 tag held inside a container.
//
//   auto tag = parse_id3_tag(bytes);
//   json::JsonValue report = build_rich_report(*tag);  // never fails
//
// Members, in order: chaptersVersion, chapters, chaptersWritable,
// chaptersLimited, chapterRecordCount, chapterWarning, lyricsVersion,
// lyrics, lyricsWritable, lyricsLimited, lyricsRecordCount, customNameStyle,
// reservedCustomNames, multiWritableFields, customWritable, customMultiple,
// ok, audioOffset, fields, artwork, multiple, raw, custom, warnings,
// writableFields. Every list is bounded (512 raw and custom entries, 128
// warnings, 64 values of 4,096 characters per field and custom entry); what
// is writable is decided before anything is cut.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/fields.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

inline constexpr std::size_t kMaxReportRawEntries = 512;
inline constexpr std::size_t kMaxReportCustomEntries = 512;
inline constexpr std::size_t kMaxReportWarnings = 128;
inline constexpr std::size_t kMaxCustomValueChars = 1024;  // the joined `value`

// One row of the field map: a canonical field and the frame id that carries
// it, or for catalog and barcode the description of a TXXX frame.
struct Id3FieldRow {
  std::string_view field;
  std::string_view frame;  // frame id, or TXXX description when `user_text`
  bool user_text = false;
};

// The canonical fields in report order.
extern const std::array<Id3FieldRow, kCanonicalFieldCount> kId3FieldMap;

// The row of a field name, or nullptr.
const Id3FieldRow* find_id3_field_row(std::string_view field);

// True when the frame carries the row's field: for a user-text row a TXXX
// frame whose decoded description equals the row's byte for byte; otherwise
// a frame with the row's id (for year also TYER).
bool frame_matches_field(const Id3Frame& frame, const Id3FieldRow& row);

// The frame is flagged and carries the field.
bool field_has_flagged_frame(const Id3FieldRow& row, const Id3Frame& frame);

json::JsonValue build_rich_report(const Id3Tag& tag);

}  // namespace olnar::brelwick
