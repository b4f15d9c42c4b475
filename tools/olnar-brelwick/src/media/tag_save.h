// Saving tags of the generic path into the caller's stream: one call per
// tag, written where its format keeps it. A save that a stream callback
// failed (a negative answer, flush included) fails with kStreamFailedText,
// since the stream may already hold part or all of the tag; any other
// failure is the writer's refusal and displays as the save failure of the
// file type ("failed to write Flac file"), or "failed to write to file"
// when no type is known.
#pragma once

#include <expected>
#include <string>

#include "platform/audiometa/model.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

std::string save_failure_text(const audiometa::MediaFileType& type);
inline constexpr std::string_view kSaveFailureUntypedText = "failed to write to file";

// Writes a native Vorbis comment block (and, for FLAC, its picture blocks)
// into a Flac, Opus, Vorbis or Speex stream.
Result<void> save_vorbis_comments(const CallerStream& stream, const audiometa::MediaFileType& type,
                                  const audiometa::VorbisComments& comments);

// Writes one tag of an Aac, Aiff, Mpeg or Wav stream.
Result<void> save_generic_tag(const CallerStream& stream, const audiometa::MediaFileType& type,
                              const audiometa::GenericTag& tag);

}  // namespace olnar::brelwick
