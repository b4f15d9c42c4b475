// How the entry chooses a container handler.
//
// Five containers are told by their own signature in the first 16 bytes;
// everything else goes to the audio-metadata library, which probes the
// stream's file type and picks the MP4, the APEv2 or the generic path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

enum class SniffedContainer : std::uint8_t { None, Asf, Caf, Dsf, Dff, Tak };

// The container whose signature the first 16 bytes carry. "FRM8" counts as
// DSDIFF only with "DSD " at byte 12; at most one signature can hold.
SniffedContainer sniff_container(const std::uint8_t (&head)[16]);

// The probe and the readers of an inspection ask for many small pieces near
// the start: they are served from one window of this size instead of a seek
// and a read each.
inline constexpr std::size_t kInspectionWindowBytes = 16 * 1024;

// A handler's report tree as compact JSON text (what every road answers), or
// the message of the error report.
Result<std::string> answer_text(Result<json::JsonValue> answer);

// An edits document as the entry parsed it: the document, or the message of
// its parse failure.
using ParsedEdits = Result<json::JsonValue>;

// The answer of the probed road for a stream positioned at offset 0: probe,
// read, then the MP4, APEv2 or generic path. `edits` is null for an
// inspection; a parse failure is answered once the probe and the read have
// passed, where the chosen path would begin.
Result<std::string> inspect_or_edit_probed(const CallerStream& stream, const ParsedEdits* edits);

}  // namespace olnar::brelwick
