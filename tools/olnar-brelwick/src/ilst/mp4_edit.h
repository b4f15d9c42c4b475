// Edits of an MP4 item list: validate the whole document against the list,
// apply it to a working copy, write the new list in one span and prove it by
// reading it back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audiometa/mp4.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/stream.h"
#include "tools/olnar-brelwick/src/lib/validators.h"

namespace olnar::brelwick::ilst {

inline constexpr std::size_t kMaxFieldBytes = 65536;
inline constexpr std::uint32_t kMaxMp4Number = 65535;

inline constexpr std::string_view kUnsupportedSuffix = " has unsupported data; original preserved";
inline constexpr std::string_view kNumberText = "MP4 numeric values must be 0\u201365535";
inline constexpr std::string_view kTotalText = "MP4 totals must be 0\u201365535";
inline constexpr std::string_view kBpmTotalText = "BPM cannot have a total";
inline constexpr std::string_view kMultiUnsupportedText =
    "Multiple-value field contains unsupported data";
inline constexpr std::string_view kDuplicateCustomText = "Duplicate MP4 custom identity";
inline constexpr std::string_view kPictureTypeDescriptionText =
    "MP4 pictures have no type or description; use Other and an empty description";
inline constexpr std::string_view kFlaggedEditText =
    "MP4 locale/flags or unmodeled child data require a preserving adapter; original retained";
inline constexpr std::string_view kFragmentedEditText =
    "Fragmented MP4 editing is unavailable; original retained";
inline constexpr std::string_view kReadbackMismatchText =
    "MP4 native atom readback mismatch; staged stream must not be published";

// A number of 0 to 65,535: an optional '+' and one or more ASCII digits
// (leading zeros allowed); long digit runs saturate instead of wrapping.
std::optional<std::uint32_t> parse_mp4_number(std::string_view text);

// The edit road of the handler, after the walk and the read; answers the
// report of the edited file as compact JSON text.
Result<std::string> edit_mp4(const CallerStream& stream, const json::JsonValue& edits,
                             const audiometa::Mp4Layout& layout, audiometa::Mp4ItemList list);

}  // namespace olnar::brelwick::ilst
