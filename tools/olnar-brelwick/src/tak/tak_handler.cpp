// The tag library's handler for TAK streams: the APEv2 handler over the tag
// the TAK parse finds, then the TAK members of the stream as it is after the
// edit.
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/tak/tak.h"

namespace olnar::brelwick {

Result<json::JsonValue> inspect_or_edit_tak(const CallerStream& stream,
                                            const json::JsonValue* edits) {
  if (auto r = caller_seek_start(stream, 0); !r)
    return std::unexpected(std::string(r.error().message));
  auto layout = parse_tak(stream);
  if (!layout) return std::unexpected(std::move(layout.error()));
  HostedApeTag hosted;
  hosted.tag = std::move(layout->tag);
  // Where the tag ends is not certain, so no edit can be written soundly.
  if (layout->ambiguous_tail) hosted.edit_refusal = kTakAmbiguousTailText;
  hosted.write = [&](const audiometa::ApeTag& tag) { return write_tak_tag(stream, *layout, tag); };
  auto report = inspect_or_edit_hosted_ape(stream, "Tak", std::move(hosted), edits);
  if (!report) return report;
  // An inspection leaves the stream as it was parsed; an edit may have moved
  // the tag, so the stream is parsed again for the members that describe it.
  if (edits == nullptr) {
    add_tak_report_fields(*report, *layout);
    return report;
  }
  auto after = parse_tak(stream);
  if (!after) return std::unexpected(std::move(after.error()));
  add_tak_report_fields(*report, *after);
  return report;
}

}  // namespace olnar::brelwick
