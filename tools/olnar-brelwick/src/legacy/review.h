// A strict reader for every ID3v2 form from 2.2 to 2.4 that the ordinary
// reader refuses: version 2.2 frames, whole-tag and per-frame
// unsynchronisation, the extended header with its CRC, the 2.4 footer,
// grouping identities and data length indicators. It normalises the tag into
// the ordinary in-memory form (an Id3Tag of version 3 or 4) and says in
// words what a conversion would change. The result is only inspected; nobody
// writes the normalised tag back.
//
//   auto review = review_legacy_id3(bytes);   // bytes from the tag header on
//   if (!review) return review.error();        // e.g. "Extended-header CRC mismatch"
//
// What cannot be modelled safely fails the whole review with one message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/media/id3.h"

namespace olnar::brelwick {

struct LegacyReview {
  // The normalised frames in source order (raw encoded for the target
  // version), a `comment` field when an unflagged COMM with an empty
  // description has one, the source's whole length and the target version
  // (3 for a 2.2 or 2.3 source, 4 for 2.4).
  Id3Tag tag;
  std::vector<std::string> source_frame_ids;           // 3 characters for 2.2
  std::vector<std::vector<std::string>> frame_notes;   // one list per frame
  std::vector<std::string> notes;                       // tag-wide, in order
  std::uint8_t source_version = 0;
  std::uint8_t source_flags = 0;
};

// `bytes` start at the tag header and may run past the tag.
Result<LegacyReview> review_legacy_id3(std::string_view bytes);

// Drops the 00 after every FF that is not the last byte. Refuses an FF
// followed by E0..FF ("Unescaped synchronization in flagged ID3 data") and
// an FF 00 followed by 01..DF ("Ambiguous unsynchronization escape").
Result<std::string> decode_unsynchronisation(std::string_view bytes);

// The version 2.3 identifier of a version 2.2 one, or none.
std::optional<std::string_view> map_v22_frame_id(std::string_view id);

}  // namespace olnar::brelwick
