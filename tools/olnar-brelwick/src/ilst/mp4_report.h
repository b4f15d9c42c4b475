// The MP4 item-list handler: inspection report and entry.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/audiometa/mp4.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick::ilst {

// The MP4 report bounds the pictures of its first covr atom by count only.
inline constexpr std::string_view kMp4ArtworkBoundsText = "Embedded artwork exceeds 64 pictures";
inline constexpr std::string_view kReadOnlyWarning =
    "Localized/flagged or unmodeled MP4 child data is read only. Unchanged copies keep exact "
    "bytes; editing is unavailable until its preserving adapter exists.";

// The report of an item list (without the read-only changes of a flagged
// file). Fails on the list limits and on more than 64 pictures in the first
// covr atom.
std::expected<json::JsonValue, std::string> build_mp4_report(
    const std::vector<audiometa::Mp4Atom>& atoms);

// Marks a report read-only: sourceReadOnly, nothing writable, and the
// read-only warning last.
void mark_report_read_only(json::JsonValue& report);

// Walks the stream and reads its item list, with the list limits. `layout`
// receives the walk; its read_only covers the list's own.
std::expected<audiometa::Mp4ItemList, std::string> walk_and_read(const CallerStream& stream,
                                                                 audiometa::Mp4Layout& layout);

}  // namespace olnar::brelwick::ilst
