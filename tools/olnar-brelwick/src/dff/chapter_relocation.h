// Moves the byte offsets of a DSDIFF file's chapters with its sound data.
// In such a file a CHAP frame's start and end offsets point into the sound
// chunk's payload; when an edit grows or shrinks a chunk in front of the
// sound data, every offset must follow it, or chapters point into noise.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tools/olnar-brelwick/src/dff/dff_edit.h"
#include "tools/olnar-brelwick/src/dff/dff_parse.h"

namespace olnar::brelwick {

// Patches the start and end offsets of every CHAP frame of `tag` (a whole
// ID3v2 tag, no extended header) in place; the tag keeps its length. CTOC
// frames are validated and never changed; 0xFFFFFFFF ("no offset") never
// moves. `sound` holds the file's "DSD " or "DST " chunks; `changes` are the
// edit's span changes in offsets of the file before the edit. Refuses
// flagged or truncated chapter frames and offsets outside every sound
// payload; offsets patched before a refusal stay patched, so callers drop
// the whole tag on failure.
std::expected<void, std::string> relocate_dff_chapters(std::string& tag,
                                                       const std::vector<DffChunk>& sound,
                                                       const std::vector<SpanChange>& changes);

}  // namespace olnar::brelwick
