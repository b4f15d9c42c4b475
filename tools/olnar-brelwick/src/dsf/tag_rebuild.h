// What the DSF and DSDIFF editors need of the ID3v2 edit model: the whole
// new tag for an edits document, and the test that lets them skip a write
// that would change nothing.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

// The complete new tag bytes for `edits` applied to `tag`; every frame the
// edits do not touch is kept byte for byte.
std::expected<std::string, std::string> rebuild_tag_for_edits(const Id3Tag& tag,
                                                              const json::JsonObject& edits);

// Same number of frames, each byte-identical (header and body) in order.
bool id3_frames_identical(const std::vector<Id3Frame>& a, const std::vector<Id3Frame>& b);

}  // namespace olnar::brelwick
