// The tag library's handler for DSF streams: inspection, and edits that
// rebuild the whole ID3v2 tag behind the audio and patch the two header
// words that depend on it.
#include <string>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/dsf/change_screen.h"
#include "tools/olnar-brelwick/src/dsf/dsf_parse.h"
#include "tools/olnar-brelwick/src/dsf/dsf_report.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/lib/validators.h"
#include "tools/olnar-brelwick/src/media/id3.h"
#include "tools/olnar-brelwick/src/rich/edits.h"

namespace olnar::brelwick {

HandlerAnswer inspect_or_edit_dsf(const CallerStream& stream, const json::JsonValue* edits) {
  auto model = parse_dsf(stream);
  if (!model) return std::unexpected(model.error());
  auto report = build_dsf_report(*model);
  if (!report) return std::unexpected(report.error());
  if (edits == nullptr) return report;
  if (!edits->is_object()) return fail(kEditsNotObjectText);

  auto changes = edits_change_id3_report(edits->as_object(), *report, kDsfScreenTexts);
  if (!changes) return std::unexpected(changes.error());
  if (!*changes) return report;
  const json::JsonValue* read_only = report->get("sourceReadOnly");
  if (read_only != nullptr && read_only->is_bool() && read_only->as_bool()) {
    return fail("DSF metadata is read only; unchanged copies preserve exact bytes");
  }

  auto old_tag = parse_id3_tag(model->tag_region);
  if (!old_tag) return std::unexpected(old_tag.error());
  auto new_bytes = apply_rich_edits(*old_tag, *edits);
  if (!new_bytes) return std::unexpected(new_bytes.error());
  auto new_tag = parse_id3_tag(*new_bytes);
  if (!new_tag) return std::unexpected(new_tag.error());
  if (id3_frames_identical(new_tag->frames, old_tag->frames)) return report;

  // The new region is the new tag plus the zero bytes that stay behind the
  // old one: refuse it here if no later inspection could read it back.
  const std::uint64_t trailing = model->tag_region.size() - model->tag_length;
  if (new_bytes->size() > MAX_DSF_METADATA || trailing > MAX_DSF_METADATA - new_bytes->size()) {
    return fail("DSF metadata exceeds 16 MiB");
  }
  const std::uint64_t new_length = model->length - model->tag_length + new_bytes->size();
  if (new_length > MAX_DSF_STREAM) return fail("Edited DSF exceeds 4 GiB");

  if (auto written = replace_stream_span(stream, model->tag_offset, model->tag_length, *new_bytes);
      !written) {
    return std::unexpected(written.error());
  }
  std::string header;
  bytes::append_u64le(header, new_length);
  bytes::append_u64le(header, model->tag_offset);
  if (auto written = replace_stream_span(stream, 12, 16, header); !written) {
    return std::unexpected(written.error());
  }

  auto reread = parse_dsf(stream);
  if (!reread) return std::unexpected(reread.error());
  if (reread->tag_offset != model->tag_offset || reread->length != new_length ||
      reread->tag_region.compare(0, new_bytes->size(), *new_bytes) != 0 ||
      reread->tag_region.size() < new_bytes->size()) {
    return fail("Exact DSF ID3/header readback failed");
  }
  return build_dsf_report(*reread);
}

}  // namespace olnar::brelwick
