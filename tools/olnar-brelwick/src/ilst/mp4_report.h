// The MP4 item-list report and the walk that reads the list;
// inspect_or_edit_mp4 (handlers.h, ilst_handler.cpp) is the entry.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/audiometa/mp4.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "platform/json/tree_writer.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick::ilst {

// The MP4 report bounds the pictures of its first covr atom by count only.
inline constexpr std::string_view kMp4ArtworkBoundsText = "Embedded artwork exceeds 64 pictures";
inline constexpr std::string_view kReadOnlyWarning =
    "Localized/flagged or unmodeled MP4 child data is read only. Unchanged copies keep exact "
    "bytes; editing is unavailable until its preserving adapter exists.";
// Why a fragmented file is read only; replaces kReadOnlyWarning when that is
// the only reason.
inline constexpr std::string_view kFragmentedWarning =
    "Fragmented MP4: its movie fragments keep offsets that an edit would have to move; read only";

// The pictures of the list's first covr atom, in order; fails with
// kMp4ArtworkBoundsText past 64 (the report bounds them by count only).
Result<std::vector<const audiometa::AtomValue*>> listed_pictures(
    const std::vector<audiometa::Mp4Atom>& atoms);
// The report's artwork list of those pictures, sourceIndex from 0, as one
// array written to text or to a tree (W is json::TextWriter or
// json::TreeWriter), or returned as a tree.
template <json::JsonWriter W>
void artwork_listing(W& w, const std::vector<const audiometa::AtomValue*>& pictures);
json::JsonValue artwork_listing(const std::vector<const audiometa::AtomValue*>& pictures);

// The report of an item list as compact JSON text. Fails on the list limits
// and on more than 64 pictures in the first covr atom. A `read_only` file
// (flagged or unmodeled data the editor cannot keep) or a `fragmented` one
// lists nothing writable, adds the warning of each reason last and ends
// with sourceReadOnly.
Result<std::string> build_mp4_report(const std::vector<audiometa::Mp4Atom>& atoms, bool read_only,
                                     bool fragmented = false);

// Walks the stream and reads its item list, with the list limits. `layout`
// receives the walk; its read_only covers the list's own.
Result<audiometa::Mp4ItemList> walk_and_read(const CallerStream& stream,
                                             audiometa::Mp4Layout& layout);

}  // namespace olnar::brelwick::ilst
