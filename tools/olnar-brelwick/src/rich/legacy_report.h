// The inspection report of an ID3v2 tag that only the legacy review reads:
// the ordinary report of the normalised tag, marked as a read-only view that
// would need conversion, with what the review found; and the choice between
// the two reports for a tag that a container holds.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/json/json.h"

namespace olnar::brelwick {

inline constexpr std::size_t kMaxLegacyFrameEntries = 512;

// build_rich_report of the review's tag, then sourceVersion, sourceFlags,
// normalizationNotes and requiresConversion (true) appended; every artwork
// entry read only; writableFields and multiWritableFields emptied and
// customWritable false where they stand; artworkWritable (false),
// sourceFrameIds and frameNormalization (the first 512 frames) appended.
// Fails only with the review's message.
Result<json::JsonValue> build_legacy_report(std::string_view bytes);

struct ChosenId3Report {
  json::JsonValue report;
  bool legacy = false;  // the legacy review's report
};

// build_rich_report when the ordinary reader accepts `bytes`, otherwise
// build_legacy_report. Fails only with the legacy review's message.
Result<ChosenId3Report> build_id3_or_legacy_report(std::string_view bytes);

}  // namespace olnar::brelwick
