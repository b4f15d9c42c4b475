// The tag library's handler for DSF streams: inspection, and edits that
// rebuild the whole ID3v2 tag behind the audio and patch the two header
// words that depend on it.
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes/cursor.h"
#include "platform/fail.h"
#include "tools/olnar-brelwick/src/dsf/dsf_parse.h"
#include "tools/olnar-brelwick/src/dsf/dsf_report.h"
#include "tools/olnar-brelwick/src/id3/change_screen.h"
#include "tools/olnar-brelwick/src/id3/read_only.h"
#include "tools/olnar-brelwick/src/lib/handlers.h"
#include "tools/olnar-brelwick/src/lib/span_edit.h"
#include "tools/olnar-brelwick/src/lib/span_writer.h"
#include "tools/olnar-brelwick/src/media/id3.h"
#include "tools/olnar-brelwick/src/rich/edits.h"

namespace olnar::brelwick {

namespace {

constexpr ScreenTexts kDsfScreenTexts = {"Unknown DSF value field", "Unknown/invalid DSF field edit"};

// What an accepted edit writes, from the end of the file backwards (the new
// tag first), and what the file must read back as.
struct EditPlan {
  std::vector<SpanReplacement> spans;
  std::uint64_t tag_offset = 0;
  std::uint64_t new_length = 0;
};

// Whether the edits change the tag; a change to a read-only file is refused.
Result<bool> check_edits(const DsfModel&, const json::JsonValue& report,
                         const json::JsonObject& edits) {
  auto changes = edits_change_id3_report(edits, report, kDsfScreenTexts);
  if (!changes) return std::unexpected(changes.error());
  if (!*changes) return false;
  if (source_read_only(report)) {
    return fail("DSF metadata is read only; unchanged copies preserve exact bytes");
  }
  return true;
}

// The rebuilt tag in place of the old one and the header words that follow
// it, or none when the tag's frames stay as they are.
Result<std::optional<EditPlan>> apply_edits(const CallerStream&, const DsfModel& model,
                                            const json::JsonValue&, const json::JsonValue& edits,
                                            bool) {
  auto old_tag = parse_id3_tag(model.tag_region);
  if (!old_tag) return std::unexpected(old_tag.error());
  auto new_bytes = apply_rich_edits(*old_tag, edits);
  if (!new_bytes) return std::unexpected(new_bytes.error());
  auto new_tag = parse_id3_tag(*new_bytes);
  if (!new_tag) return std::unexpected(new_tag.error());
  if (id3_frames_identical(new_tag->frames, old_tag->frames)) return std::nullopt;

  // The new region is the new tag plus the zero bytes that stay behind the
  // old one: refuse it here if no later inspection could read it back.
  const std::uint64_t trailing = model.tag_region.size() - model.tag_length;
  if (new_bytes->size() > MAX_DSF_METADATA || trailing > MAX_DSF_METADATA - new_bytes->size()) {
    return fail("DSF metadata exceeds 16 MiB");
  }
  EditPlan plan;
  plan.tag_offset = model.tag_offset;
  plan.new_length = model.length - model.tag_length + new_bytes->size();
  if (plan.new_length > MAX_DSF_STREAM) return fail("Edited DSF exceeds 4 GiB");

  std::string header;
  bytes::append_u64le(header, plan.new_length);
  bytes::append_u64le(header, model.tag_offset);
  plan.spans.push_back(SpanReplacement{std::move(*new_bytes), model.tag_offset, model.tag_length});
  plan.spans.push_back(SpanReplacement{std::move(header), 12, 16});
  return plan;
}

// The edited file's report, once it holds the planned tag and lengths.
Result<json::JsonValue> read_back(const CallerStream& stream, const EditPlan& plan) {
  const std::string& new_tag = plan.spans.front().bytes;
  auto reread = parse_dsf(stream);
  if (!reread) return std::unexpected(reread.error());
  if (reread->tag_offset != plan.tag_offset || reread->length != plan.new_length ||
      reread->tag_region.compare(0, new_tag.size(), new_tag) != 0 ||
      reread->tag_region.size() < new_tag.size()) {
    return fail("Exact DSF ID3/header readback failed");
  }
  return build_dsf_report(*reread);
}

}  // namespace

Result<json::JsonValue> inspect_or_edit_dsf(const CallerStream& stream,
                                            const json::JsonValue* edits) {
  return run_span_edit(stream, edits, parse_dsf, build_dsf_report, check_edits, apply_edits,
                       read_back);
}

}  // namespace olnar::brelwick
