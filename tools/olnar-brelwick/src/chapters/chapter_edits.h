// Writing chapters: the __chapters edit (the complete desired list of
// chapter records), the repair of a set that cannot be edited, and the move
// of DSDIFF chapter byte offsets when the sound data moves.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/id3/frame_replacements.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

// Records equal to the inspected ones keep their frames; changed and new
// records become new frames; inspected records left out are dropped. Sending
// back the inspected records unchanged is always accepted.
Result<FrameReplacements> apply_chapter_edits(const Id3Tag& tag, const json::JsonValue& chapters);

// The CHAP or CTOC body of a record. With a source record, the kind and the
// opaque subframes must stay, and byte offsets may only stay or be cleared.
Result<NewFrame> encode_chapter_frame(const json::JsonValue& record, const json::JsonValue* source,
                                      std::uint8_t version);

// Recomputes the repair the request describes and, when the approved target
// `chapters` equals it, drops the removed frames and adds the generated
// tables. A repair never rewrites a kept frame.
Result<FrameReplacements> repair_chapters(const Id3Tag& tag, const json::JsonValue& request,
                                          const json::JsonValue& chapters);

// {records, removed, rebuildContents}: the records after removing `remove`
// (source ordinals) and, with `rebuild`, every table, the kept chapters then
// sorted by start time under newly generated tables.
Result<json::JsonValue> plan_chapter_repair(const json::JsonArray& records,
                                            const json::JsonValue& remove, bool rebuild);

// A DSDIFF sound chunk ("DSD " or "DST "): its 12-byte header's file offset
// and its data size. Its payload spans header + 12 to header + 12 + size,
// both ends included.
struct DffSoundChunk {
  std::uint64_t header_offset = 0;
  std::uint64_t data_size = 0;
};

// One byte-span change of an edit, in offsets of the file before the edit.
struct DffSpanChange {
  std::uint64_t offset = 0;
  std::uint64_t old_length = 0;
  std::uint64_t new_length = 0;
};

// Moves every CHAP start/end offset (other than 0xFFFFFFFF) of a complete tag
// by the growth of the span changes that end at or before it; each offset
// must lie inside a sound payload. Patches in place; the tag keeps its
// length. On failure the bytes may be partly patched and must be dropped.
Result<void> relocate_dff_chapters(std::string& tag_bytes, const std::vector<DffSoundChunk>& sound,
                                   const std::vector<DffSpanChange>& changes);

}  // namespace olnar::brelwick
