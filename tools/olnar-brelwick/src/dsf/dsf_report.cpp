/*
 * Builds the JSON inspection report of a parsed DSF model by passing its tag region to
 * build_id3_or_legacy_report, then writing the container's members and warnings into the result,
 * with read-only marking as the last step.
 */
#include "tools/olnar-brelwick/src/dsf/dsf_report.h"

#include "platform/fail.h"
#include "tools/olnar-brelwick/src/id3/read_only.h"
#include "tools/olnar-brelwick/src/rich/legacy_report.h"

namespace olnar::brelwick {

Result<json::JsonValue> build_dsf_report(const DsfModel& model) {
  auto chosen = build_id3_or_legacy_report(model.tag_region);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  json::JsonValue report = std::move(chosen->report);
  const bool legacy = chosen->legacy;
  // A legacy tag alone is enough to make the report read only, even if the parse raised no
  // warning.
  const bool read_only = legacy || model.read_only;
  auto& object = report.as_object();
  object.insert("format", "Dsf");
  object.insert("tagType", "Id3v2");
  object.insert("sourceReadOnly", read_only);
  object.insert("requiresConversion", false);
  object.insert("artworkWritable", !read_only);
  object.swap_remove("audioOffset");
  json::JsonValue* warnings = object.find("warnings");
  if (warnings != nullptr && warnings->is_array()) {
    for (const auto& w : model.warnings) warnings->as_array().emplace_back(w);
    if (legacy) warnings->as_array().emplace_back(kDsfLegacyNote);
  }
  if (read_only) mark_id3_report_read_only(report, true);
  return report;
}

}  // namespace olnar::brelwick
