// The container handlers the entry dispatches to. Each is entered with the
// request's stream positioned at offset 0 and the parsed edits document, or
// null for an inspection; it answers the finished inspection report or a
// message text, which the entry passes on unchanged.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/audiometa/apev2.h"
#include "platform/fail.h"
#include "platform/json/json.h"
#include "tools/olnar-brelwick/src/lib/stream.h"

namespace olnar::brelwick {

// Containers recognised by their own signature in the first 16 bytes.
Result<json::JsonValue> inspect_or_edit_asf(const CallerStream& stream,
                                            const json::JsonValue* edits);
Result<json::JsonValue> inspect_or_edit_caf(const CallerStream& stream,
                                            const json::JsonValue* edits);
Result<json::JsonValue> inspect_or_edit_dsf(const CallerStream& stream,
                                            const json::JsonValue* edits);
Result<json::JsonValue> inspect_or_edit_dff(const CallerStream& stream,
                                            const json::JsonValue* edits);

// A "tBaK" stream: the APEv2 handler with the custom file type "Tak", then
// the TAK stream parse of the (possibly rewritten) stream, then the TAK
// report members added to the APEv2 report.
Result<json::JsonValue> inspect_or_edit_tak(const CallerStream& stream,
                                            const json::JsonValue* edits);

// Files the audio-metadata library types as Mp4. Answers the report as
// compact JSON text: it is written straight to text, pictures and all.
Result<std::string> inspect_or_edit_mp4(const CallerStream& stream, const json::JsonValue* edits);

// Files whose primary tag is APEv2; `file_type` is the library's name of the
// type: "Ape", "Mpc" or "WavPack".
Result<json::JsonValue> inspect_or_edit_ape(const CallerStream& stream, std::string_view file_type,
                                            const json::JsonValue* edits);

// An APEv2 tag that a container's own parse found, and how that container
// stores a changed one.
struct HostedApeTag {
  audiometa::ApeTag tag;
  // Not empty when no edit may be written (where the tag ends is not
  // certain): the answer to any edits document.
  std::string_view edit_refusal;
  std::function<Result<void>(const audiometa::ApeTag&)> write;
};

// The APEv2 handler over a hosted tag, `file_type` naming the container:
// the artwork bound, the edits and the report of inspect_or_edit_ape, a
// changed tag stored through `hosted.write` with the stream at offset 0.
Result<json::JsonValue> inspect_or_edit_hosted_ape(const CallerStream& stream,
                                                   std::string_view file_type, HostedApeTag hosted,
                                                   const json::JsonValue* edits);

}  // namespace olnar::brelwick
