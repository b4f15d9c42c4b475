// The write side of the ID3v2 model: an edits document turns a parsed tag
// into the bytes of a complete new tag.
//
//   auto tag = parse_id3_tag(old_bytes);
//   auto bytes = apply_rich_edits(*tag, edits);     // or the first refusal
//   if (!bytes) return bytes.error();
//   auto reread = parse_id3_tag(*bytes);
//   if (id3_frames_identical(tag->frames, reread->frames)) ...  // nothing to write
//
// The whole document is checked against the tag's own report before any
// byte is built. Frames no edit touches are copied byte for byte in their
// order; new frames follow them. The new tag has the source's version, no
// header flags, no extended header and no padding except what keeps a tag
// with chapters from shrinking.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/id3/frame_replacements.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

// The frames area of a rebuilt tag may hold at most this many bytes.
inline constexpr std::uint64_t kMaxRebuiltFramesArea = 16777216;
inline constexpr std::size_t kMaxMetadataTextBytes = 65536;
inline constexpr std::size_t kMaxPictures = 64;

// Checks `edits` (a JSON object) against build_rich_report(tag) and builds
// the new tag. The first refusal, in the order: plain fields (document
// order), __values, __custom, flagged frames, __artwork, __lyrics, chapters,
// then the rebuild's own checks.
Result<std::string> apply_rich_edits(const Id3Tag& tag, const json::JsonValue& edits);

// The same number of frames, each stored frame (header and body) byte for
// byte equal to its partner.
bool id3_frames_identical(const std::vector<Id3Frame>& a, const std::vector<Id3Frame>& b);

}  // namespace olnar::brelwick
