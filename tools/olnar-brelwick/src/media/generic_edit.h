// Edits of the generic path: an edits document is checked and applied to the
// file's primary tag in memory, then written back, and the answer is the
// report of the edited file, read again.
//
//   auto report = edit_generic_media(stream, media, primary, comments, document);
//
// Every check runs before the first write, and every tag the edit changes is
// written to a staged copy of the file and read back before the file itself
// changes, so an edit is written whole or refused with every byte kept.
// Vorbis-tagged files are written through their native comment list
// (comments the generic model does not know stay as stored). A value equal to
// the one the report showed is no change; a tag the edit leaves as it was is
// not written, so an edit that changes no value the report shows leaves
// every byte (and makes no primary tag where the file has none). On
// ID3v2-primary files every field the edit changes in the primary tag is
// changed alike, in place, in the file's other tags that hold it, and where
// the primary tag goes (left without items and pictures) the fields the
// document names apply to the tag that then shows through. An edit whose
// result a later inspection could not show (artwork past the report's
// bounds, an ID3v2 tag past 16 MiB) is refused.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audiometa/model.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/stream.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/generic_report.h"

namespace olnar::brelwick {

inline constexpr std::size_t kMaxFieldValueBytes = 65536;
inline constexpr std::uint64_t kMaxVorbisMetadata = 16777216;

inline constexpr std::string_view kPrimaryTagUnavailableText = "Primary tag unavailable";
inline constexpr std::string_view kMultiUnavailableText =
    "Multiple-value editing unavailable for this container";
inline constexpr std::string_view kCustomUnavailableText =
    "Custom editing unavailable for this container";
inline constexpr std::string_view kNotWritableSuffix = " is not writable in this format";
inline constexpr std::string_view kTrackTotalText = "Track total is not writable";
inline constexpr std::string_view kMultiFieldUnavailableText =
    "Multiple-value field is unavailable";
inline constexpr std::string_view kVorbisTooLargeText = "Vorbis metadata exceeds 16 MiB";
inline constexpr std::string_view kPictureRefusedText = "failed to parse picture";

// True when a member name is none of the 22 canonical fields, `__values`,
// `__custom` and `__artwork`.
bool has_unknown_edit_key(const json::JsonObject& edits);

// The tag's text items of the key, in stored order, are exactly `values`.
bool key_values_equal(const audiometa::GenericTag& tag, audiometa::GenericKey key,
                      const std::vector<std::string>& values);

// Checks the document and applies it to the primary tag of `media`. A file
// without one gets a new primary tag that starts from the values its report
// showed (those of the tag the report described; where that is ID3v1, the
// full text of a value another tag holds whole). Nothing is written. On
// success the document's `__custom` object, if any, is returned for the
// Vorbis write-back.
struct AppliedEdits {
  // The primary tag before the edits: whole for a Vorbis primary, its items
  // for an ID3v2 primary.
  std::optional<audiometa::GenericTag> before;
  const json::JsonObject* custom = nullptr;
  // The edits changed the primary tag's items or pictures.
  bool primary_changed = false;
  // The file had no primary tag: the one it now holds was made in memory.
  bool created = false;
  // The canonical fields the document names as plain members (not also in
  // `__values`), with the values it gives them.
  std::vector<std::pair<const CanonicalField*, std::string>> named;
};
Result<AppliedEdits> apply_generic_edits(audiometa::TaggedMedia& media, audiometa::TagKind primary,
                                         const json::JsonValue& document);

// Carries the keys and pictures that changed between `before` and `after`
// into the native comment list; comments whose names map to no key stay.
// Pictures left as they were stay the native block's pictures as read, so
// the writer keeps their stored blocks or comments.
Result<void> apply_vorbis_writeback(audiometa::VorbisComments& native,
                                    const audiometa::GenericTag& before,
                                    const audiometa::GenericTag& after);

// The size a comment block is counted at for the 16 MiB gate.
std::uint64_t vorbis_metadata_size(const audiometa::VorbisComments& native);

// The whole edit of one request's parsed document: check, apply, write,
// report (as compact JSON text).
Result<std::string> edit_generic_media(const CallerStream& stream, audiometa::TaggedMedia media,
                                       audiometa::TagKind primary,
                                       std::optional<audiometa::VorbisComments> comments,
                                       const json::JsonValue& document);

}  // namespace olnar::brelwick
