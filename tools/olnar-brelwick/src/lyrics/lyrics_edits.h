// Applying the __lyrics member of an edits document: the complete desired
// list of lyric records, in the form the inspection reports them.
#pragma once

#include <expected>
#include <string>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/id3/frame_replacements.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

// Records sent back unchanged keep their frames; changed records and records
// without sourceIndex become new USLT/SYLT frames; inspected records the list
// no longer names are dropped. Frames the inspection could not model can
// only be kept. The list equal to the inspected records changes nothing.
Result<FrameReplacements> apply_lyrics_edits(const Id3Tag& tag, const json::JsonValue& lyrics);

}  // namespace olnar::brelwick
